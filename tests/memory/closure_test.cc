// C-callable closures: routine objects handed to real C code, the decoding of the raw argument
// block, the writing of results and the failures of closure creation and of callback.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory/nm_class.h"
#include "memory/nm_memory.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"
#include "tests/memory/failure_message.h"

namespace {

// A packed 17-byte structure, passed by value in a 20-byte stretch of the argument block.
class TEST_PACKED_17 : public NM_CLASS_SKELETON<TEST_PACKED_17> {
 public:
  static constexpr const char* NAME = "TEST_PACKED_17";
  static constexpr int32_t C_SIZE = 17;
  static constexpr int32_t C_ALIGNMENT = 1;
  static constexpr bool IS_UNION = false;
};

// A structure without bytes, which libffi refuses as a result type.
class TEST_EMPTY : public NM_CLASS_SKELETON<TEST_EMPTY> {
 public:
  static constexpr const char* NAME = "TEST_EMPTY";
  static constexpr int32_t C_SIZE = 0;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;
};

// Calls a variadic function pointer the way C code calls printf.
extern "C" int32_t call_variadic(int32_t (*f)(const char*, ...)) {
  // The three values differ in kind and size (an int, a pointer, a double), so a list that starts
  // at the wrong place or steps wrongly garbles the text.
  return f("%d-%s-%.1f", 7, "seven", 7.5);
}

// A raw argument block as the C caller's stack lays it out.
struct RAW_BLOCK {
  // Zero-filled, so operands that a test does not put read as zero.
  alignas(8) std::array<unsigned char, 64> bytes{};
  template <class V>
  void put(int32_t offset, V v) {
    // Copied bytewise because an offset need not suit the type: a double is put at offset 4 below.
    // Nothing checks the range, so offset plus size must stay within the 64 bytes.
    std::memcpy(bytes.data() + offset, &v, sizeof v);
  }
  void* data() { return bytes.data(); }
};

TEST(Closure, QsortSortsWithRoutineComparator) {
  int compared = 0;
  NM_ROUTINE comparator =
      nm_from_routine(nm_routine_object<int32_t(NM_INTEGER_32_POINTER, NM_INTEGER_32_POINTER)>(
          [&](const NM_INTEGER_32_POINTER& a, const NM_INTEGER_32_POINTER& b) {
            ++compared;
            // Compares instead of subtracting, since a difference of two int32_t values can
            // overflow and turn the order round.
            return a.item() < b.item() ? -1 : a.item() > b.item() ? 1 : 0;
          }));
  int32_t values[] = {5, -3, 9, 0, 2, 2, -8};
  std::qsort(values, 7, sizeof values[0],
             reinterpret_cast<int (*)(const void*, const void*)>(comparator.c_pointer));
  // Shows that the sort really went through the routine.
  EXPECT_GT(compared, 0);
  EXPECT_EQ(std::vector<int32_t>(values, values + 7),
            (std::vector<int32_t>{-8, -3, 0, 2, 2, 5, 9}));
}

TEST(Closure, VariadicRoutineCalledFromCReadsItsVaList) {
  std::string text;
  // Declared before it is assigned because the routine body needs its own routine object to build
  // the list. The lambda holds the variable by reference, and it is filled by the time C calls in.
  std::shared_ptr<NM_ROUTINE_OBJECT> object;
  object =
      nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>([&](const NM_TUPLE& arguments) {
        // One operand is declared, but the tuple has two: the list for the variable part is added
        // at the end.
        EXPECT_EQ(arguments.tuple_type().name(), "TUPLE [NM_INTEGER_8_POINTER, NM_VA_LIST]");
        NM_VA_LIST list;
        list.make_from_arguments(arguments, *object);
        auto* format = dynamic_cast<NM_INTEGER_8_POINTER*>(arguments.reference(1));
        char buffer[64];
        va_list c_list;
        // The bytes of the pointer field become the va_list itself, which fits a platform where
        // va_list is a plain pointer into the stack, as on 32-bit x86.
        std::memcpy(&c_list, &list.direct_c_pointer, sizeof c_list);
        std::vsnprintf(buffer, sizeof buffer, static_cast<const char*>(format->c_pointer), c_list);
        text = buffer;
        return static_cast<int32_t>(text.size());
      });
  NM_ROUTINE printer = nm_from_routine(object);
  // The routine's result comes back through C: "7-seven-7.5" has 1 + 1 + 5 + 1 + 3 = 11
  // characters.
  EXPECT_EQ(call_variadic(reinterpret_cast<int32_t (*)(const char*, ...)>(printer.c_pointer)), 11);
  EXPECT_EQ(text, "7-seven-7.5");
}

TEST(Closure, EachClosureHasItsOwnAddressRegisteredToItsRoutine) {
  auto object = nm_routine_object<void()>([] {});
  NM_ROUTINE first = nm_from_routine(object);
  // A second closure over the same routine object gets an entry of its own, so the registry maps
  // several addresses to one routine.
  NM_ROUTINE second = nm_from_routine(object);
  EXPECT_NE(first.c_pointer, second.c_pointer);
  EXPECT_EQ(NM_ROUTINE::routine_registry().at(first.c_pointer), object);
  EXPECT_EQ(NM_ROUTINE::routine_registry().at(second.c_pointer), object);
}

TEST(Closure, QueryWritesOneByteAndCCallerSeesTheBoolean) {
  NM_ROUTINE is_even =
      nm_from_routine(nm_routine_object<bool(int32_t)>([](int32_t v) { return v % 2 == 0; }));
  auto c_is_even = reinterpret_cast<bool (*)(int32_t)>(is_even.c_pointer);
  EXPECT_TRUE(c_is_even(4));
  EXPECT_FALSE(c_is_even(3));

  RAW_BLOCK raw;
  raw.put(0, int32_t{10});
  // A pattern that shows which bytes of the result are written.
  uint32_t result = 0xAAAAAAAAu;
  is_even.callback(&result, raw.data());
  // Only the lowest byte, first in little-endian memory, becomes 1; the other three keep their
  // 0xAA.
  EXPECT_EQ(result, 0xAAAAAA01u);
}

TEST(Closure, ResultTypesWithoutCFormFailAtCreation) {
  // These result types are refused while the closure is being made, before there is an address to
  // hand to C. The message ends with the name of the refused type.
  EXPECT_EQ(message_of([] { nm_from_routine(nm_routine_object<char()>([] { return 'x'; })); }),
            "NM_ROUTINE.create_c_function_pointer: CHARACTER_8");
  EXPECT_EQ(
      message_of([] {
        nm_from_routine(nm_routine_object<void*()>([] { return static_cast<void*>(nullptr); }));
      }),
      "NM_ROUTINE.create_c_function_pointer: POINTER");
  EXPECT_EQ(
      message_of([] { nm_from_routine(nm_routine_object<REAL_96()>([] { return REAL_96(); })); }),
      "NM_ROUTINE.create_c_function_pointer: REAL_96");
  EXPECT_EQ(message_of([] {
              nm_from_routine(nm_routine_object<NM_VA_LIST()>([] { return NM_VA_LIST(); }));
            }),
            "NM_ROUTINE.create_c_function_pointer: NM_VA_LIST");
}

TEST(Closure, CallbackReadsOperandsAtTheirSlots) {
  int8_t small = 0;
  double real = 0;
  NM_INTEGER_32_POINTER pointer;
  NM_ROUTINE routine =
      nm_from_routine(nm_routine_object<int64_t(int8_t, double, NM_INTEGER_32_POINTER)>(
          [&](int8_t a, double b, NM_INTEGER_32_POINTER c) {
            small = a;
            real = b;
            pointer = c;
            return int64_t{-5000000000LL};
          }));
  // Operands follow each other in 4-byte steps: the int8_t takes bytes 0 to 3, the double 4 to 11
  // without being aligned to 8, and the pointer begins at 12.
  RAW_BLOCK raw;
  raw.put(0, int32_t{-7});  // the byte at offset 0 is what counts
  raw.put(4, 2.75);
  raw.put(12, reinterpret_cast<void*>(0x1234));
  int64_t result = 0;
  routine.callback(&result, raw.data());
  EXPECT_EQ(small, -7);
  EXPECT_EQ(real, 2.75);
  EXPECT_EQ(pointer.c_pointer, reinterpret_cast<void*>(0x1234));
  // C passes a bare address, so the pointer object made for it has no known extent.
  EXPECT_EQ(pointer.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  // The value does not fit in 32 bits, so it comes out right only if all eight bytes were written.
  EXPECT_EQ(result, -5000000000LL);
}

TEST(Closure, StructureOperandLiesInTheBlockRoundedToFourBytes) {
  void* structure_at = nullptr;
  int32_t after = 0;
  NM_ROUTINE routine = nm_from_routine(
      nm_routine_object<void(TEST_PACKED_17&, int32_t)>([&](TEST_PACKED_17& s, int32_t v) {
        // The address is recorded to show that the routine gets a view of the argument block
        // rather than a copy, which is also why the object owns no memory.
        structure_at = s.internal_c_pointer;
        EXPECT_FALSE(s.is_allocated_memory);
        after = v;
      }));
  RAW_BLOCK raw;
  // The structure has 17 bytes, rounded up to 20, so the next operand begins at offset 20.
  raw.put(20, int32_t{123456});
  routine.callback(nullptr, raw.data());
  EXPECT_EQ(structure_at, raw.data());
  EXPECT_EQ(after, 123456);
}

TEST(Closure, VariadicOperandsEndInAListOverTheRestOfTheBlock) {
  void* fixed = nullptr;
  void* rest = nullptr;
  NM_ROUTINE routine = nm_from_routine(
      nm_variadic_routine_object<void(NM_VOID_POINTER)>([&](const NM_TUPLE& arguments) {
        // ASSERT_EQ returns from the lambda when it fails, so the lookups below do not run on a
        // tuple of the wrong size.
        ASSERT_EQ(arguments.count(), 2);
        fixed = dynamic_cast<NM_VOID_POINTER&>(*arguments.reference(1)).c_pointer;
        rest = dynamic_cast<NM_VA_LIST&>(*arguments.reference(2)).argument_pointer();
      }));
  RAW_BLOCK raw;
  raw.put(0, reinterpret_cast<void*>(0x5678));
  routine.callback(nullptr, raw.data());
  EXPECT_EQ(fixed, reinterpret_cast<void*>(0x5678));
  // The list begins right after the one fixed operand, a 4-byte pointer.
  EXPECT_EQ(rest, static_cast<unsigned char*>(raw.data()) + 4);
}

TEST(Closure, CallbackFailuresWriteNothing) {
  bool ran = false;
  // A raw pointer is accepted as an operand type when the closure is made and refused when it is
  // called, before the body runs. As a result type it already fails at creation.
  NM_ROUTINE raw_address =
      nm_from_routine(nm_routine_object<void(void*)>([&](void*) { ran = true; }));
  RAW_BLOCK raw;
  EXPECT_EQ(message_of([&] { raw_address.callback(nullptr, raw.data()); }),
            "NM_ROUTINE.callback: POINTER");
  EXPECT_FALSE(ran);

  // The type of this result is acceptable, but the null can be seen only after the routine has
  // run. So ran becomes true while the result bytes stay untouched.
  NM_ROUTINE answers_null =
      nm_from_routine(nm_routine_object<std::unique_ptr<NM_VOID_POINTER>()>([&] {
        ran = true;
        return std::unique_ptr<NM_VOID_POINTER>();
      }));
  uint32_t result = 0xAAAAAAAAu;
  EXPECT_EQ(message_of([&] { answers_null.callback(&result, raw.data()); }),
            "NM_ROUTINE.create_c_function_pointer: Void");
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, 0xAAAAAAAAu);

  // The closure for a structure result can be made; the refusal comes when the callback has to
  // write that result.
  NM_ROUTINE answers_structure =
      nm_from_routine(nm_routine_object<TEST_PACKED_17()>([] { return TEST_PACKED_17(); }));
  EXPECT_EQ(message_of([&] { answers_structure.callback(&result, raw.data()); }),
            "NM_ROUTINE.create_c_function_pointer: TEST_PACKED_17");
  EXPECT_EQ(result, 0xAAAAAAAAu);

  // Built from a null address instead of a routine object, so there is no routine to call.
  NM_ROUTINE without_routine = nm_from_pointer<NM_ROUTINE>(nullptr);
  EXPECT_THROW(without_routine.callback(&result, raw.data()), NM_CHECK_VIOLATION);
}

TEST(ClosureDeathTest, RefusedClosureInterfaceIsFatal) {
  // This failure ends the process with code 1 instead of throwing, so it is run in a child process
  // and its error output is matched, where the other creation failures go through message_of.
  EXPECT_EXIT(nm_from_routine(nm_routine_object<TEST_EMPTY()>([] { return TEST_EMPTY(); })),
              testing::ExitedWithCode(1), "^ffi_prep_cif failed\n$");
}

}  // namespace
