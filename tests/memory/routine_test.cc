// NM_ROUTINE calls: real C functions through libffi, routine objects called directly, the
// fitting of arguments to a routine's operands, the closure registry and the element rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "memory/nm_class.h"
#include "memory/nm_memory.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"
#include "tests/memory/failure_message.h"

namespace {

// struct point { int x; int y; signed char tag; } on i386: 12 bytes, alignment 4.
struct C_POINT {
  int32_t x;
  int32_t y;
  int8_t tag;
};
static_assert(sizeof(C_POINT) == 12);

class TEST_POINT : public NM_CLASS_SKELETON<TEST_POINT> {
 public:
  static constexpr const char* NAME = "TEST_POINT";
  static constexpr int32_t C_SIZE = 12;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;
};

extern "C" int32_t point_code(C_POINT p, int32_t extra) {
  return p.x + 10 * p.y + 100 * p.tag + 1000 * extra;
}

extern "C" int32_t forty_two() { return 42; }

extern "C" void* byte_after(void* p) { return static_cast<char*>(p) + 1; }

// Writes every basic kind it receives, to see each arrive in its own width and order.
extern "C" void write_kinds(char* out, uint8_t b, uint8_t n8, int8_t i8, int16_t i16, uint16_t n16,
                            int32_t i32, uint32_t n32, int64_t i64, uint64_t n64, float r32,
                            double r64) {
  std::sprintf(out, "%u %u %d %d %u %d %u %lld %llu %.2f %.2f", b, n8, i8, i16, n16, i32, n32,
               static_cast<long long>(i64), static_cast<unsigned long long>(n64),
               static_cast<double>(r32), r64);
}

// Answers the first variadic argument's four bytes as they lie in the C argument block.
extern "C" uint32_t first_variadic_bits(int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  uint32_t bits = va_arg(ap, uint32_t);
  va_end(ap);
  return bits;
}

template <class F>
NM_ROUTINE c_routine(F* function) {
  return nm_from_pointer<NM_ROUTINE>(reinterpret_cast<void*>(function));
}

REAL_96 long_double(long double v) {
  REAL_96 r;
  std::memcpy(r.value_address(), &v, REAL_96::SIZE);
  return r;
}

std::string text_of(const NM_INTEGER_8_ARRAY& buffer) {
  return std::string(static_cast<const char*>(buffer.c_pointer));
}

TEST(RoutineFfi, SprintfReceivesIntDoubleStringAndLongDouble) {
  NM_INTEGER_8_ARRAY buffer = nm_new_array<NM_INTEGER_8_ARRAY>({64});
  NM_INTEGER_8_ARRAY format = NM_UTILITIES::new_c_string("%d %.2f %s %.3Lf");
  NM_INTEGER_8_ARRAY word = NM_UTILITIES::new_c_string("abc");
  NM_ROUTINE sprintf_routine = c_routine(&std::sprintf);
  EXPECT_EQ(sprintf_routine.routine, nullptr);

  int32_t written = sprintf_routine.integer_32_call(
      nm_tuple(buffer, format, int32_t{-42}, 2.5, word, long_double(1.125L)));

  EXPECT_EQ(text_of(buffer), "-42 2.50 abc 1.125");
  EXPECT_EQ(written, 18);
}

TEST(RoutineFfi, EveryBasicKindArrivesInItsOwnWidth) {
  NM_INTEGER_8_ARRAY out = nm_new_array<NM_INTEGER_8_ARRAY>({128});
  NM_ROUTINE routine = c_routine(&write_kinds);
  // More items than a call keeps on its stack: the second call fills a block by the kept plan.
  for (int32_t round = 0; round < 2; ++round) {
    std::memset(out.c_pointer, 0, 128);
    routine.procedure_call(nm_tuple(out, true, uint8_t{200}, int8_t{-100}, int16_t{-30000},
                                    uint16_t{60000}, int32_t{-2000000000}, uint32_t{4000000000u},
                                    int64_t{-9000000000000LL}, uint64_t{18000000000000000000ULL},
                                    1.25f, -0.5));
    EXPECT_EQ(text_of(out),
              "1 200 -100 -30000 60000 -2000000000 4000000000 -9000000000000 "
              "18000000000000000000 1.25 -0.50");
  }
}

TEST(RoutineFfi, RealThirtyTwoReachesVariadicFunctionUnpromoted) {
  const float one = 1.0f;
  uint32_t bits;
  std::memcpy(&bits, &one, sizeof bits);
  NM_ROUTINE routine = c_routine(&first_variadic_bits);
  // The first call prepares the call interface, the second takes the kept one.
  for (int32_t round = 0; round < 2; ++round) {
    int32_t answer = routine.integer_32_call(nm_tuple(int32_t{1}, one));
    EXPECT_EQ(static_cast<uint32_t>(answer), bits);
  }
}

TEST(RoutineFfi, EmptyTupleCallsWithoutArguments) {
  EXPECT_EQ(c_routine(&forty_two).integer_32_call(nm_tuple()), 42);
}

TEST(RoutineFfi, StructureArgumentPassedByValueFromItsBlock) {
  TEST_POINT point = nm_new_struct<TEST_POINT>();
  C_POINT value{3, 4, 5};
  std::memcpy(point.internal_c_pointer, &value, sizeof value);
  NM_ROUTINE routine = c_routine(&point_code);
  EXPECT_EQ(routine.integer_32_call(nm_tuple(point, int32_t{6})), 3 + 40 + 500 + 6000);

  // An object without a block gets a zeroed one of its own first.
  TEST_POINT blank;
  ASSERT_EQ(blank.internal_c_pointer, nullptr);
  EXPECT_EQ(routine.integer_32_call(nm_tuple(blank, int32_t{7})), 7000);
  EXPECT_NE(blank.internal_c_pointer, nullptr);
  EXPECT_TRUE(blank.is_allocated_memory);
}

TEST(RoutineFfi, PointerCallAnswersNewVoidPointerOfUnknownExtent) {
  NM_INTEGER_8_ARRAY bytes = nm_new_array<NM_INTEGER_8_ARRAY>({4});
  NM_ROUTINE routine = c_routine(&byte_after);
  NM_VOID_POINTER first = routine.pointer_call(nm_tuple(bytes));
  EXPECT_EQ(first.c_pointer, static_cast<char*>(bytes.c_pointer) + 1);
  EXPECT_EQ(first.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);

  NM_VOID_POINTER second = routine.pointer_call(nm_tuple(first));
  EXPECT_EQ(second.c_pointer, static_cast<char*>(bytes.c_pointer) + 2);
  EXPECT_EQ(first.c_pointer, static_cast<char*>(bytes.c_pointer) + 1);
}

// Mixes 32-bit integers and an address, each in its own stack slot.
extern "C" int32_t mix_words(int32_t a, const char* text, uint32_t b, int32_t c) {
  return a + 10 * static_cast<int32_t>(std::strlen(text)) + static_cast<int32_t>(b % 1000) + c;
}

TEST(RoutineFfi, KeptPlanPassesEveryWordAndRefusesNullObject) {
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("abc");
  NM_ROUTINE routine = c_routine(&mix_words);
  // The first call prepares and keeps the call interface; the later ones use the kept one.
  for (int32_t round = 0; round < 3; ++round) {
    EXPECT_EQ(routine.integer_32_call(nm_tuple(int32_t{-7}, text, uint32_t{4000000123u}, round)),
              -7 + 30 + 123 + round);
  }
  NM_INTEGER_8_ARRAY* missing = nullptr;
  EXPECT_EQ(message_of([&] {
              routine.integer_32_call(nm_tuple(int32_t{1}, missing, uint32_t{2}, int32_t{3}));
            }),
            "NM_ROUTINE.ffi_execute: NM_INTEGER_8_ARRAY");
}

// Calls of five to eight one-word items (values and addresses), each count written by code of
// its own: every word arrives in its place, in the int call and in the call without result, and a
// null object in the last place is refused.
TEST(RoutineFfi, KeptOneWordCallsOfFiveToEightItems) {
  NM_INTEGER_8_ARRAY out = nm_new_array<NM_INTEGER_8_ARRAY>({64});
  NM_INTEGER_8_ARRAY five = NM_UTILITIES::new_c_string("%d|%s|%u");
  NM_INTEGER_8_ARRAY seven = NM_UTILITIES::new_c_string("%s|%d|%s|%x|%d");
  NM_INTEGER_8_ARRAY eight = NM_UTILITIES::new_c_string("%d|%s|%d|%s|%d|%s");
  NM_INTEGER_8_ARRAY a = NM_UTILITIES::new_c_string("a");
  NM_INTEGER_8_ARRAY b = NM_UTILITIES::new_c_string("bc");
  NM_ROUTINE sprintf_routine = c_routine(&std::sprintf);
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(sprintf_routine.integer_32_call(nm_tuple(out, five, -1 - round, a, uint32_t{7})), 6);
    EXPECT_EQ(text_of(out), "-" + std::to_string(1 + round) + "|a|7");
    sprintf_routine.procedure_call(
        nm_tuple(out, seven, b, round, a, uint32_t{0xbeefu}, int32_t{-5}));
    EXPECT_EQ(text_of(out), "bc|" + std::to_string(round) + "|a|beef|-5");
    EXPECT_EQ(sprintf_routine.integer_32_call(nm_tuple(out, eight, 1, a, 2, b, 3 + round, a)), 12);
    EXPECT_EQ(text_of(out), "1|a|2|bc|" + std::to_string(3 + round) + "|a");
  }
  NM_INTEGER_8_ARRAY* missing = nullptr;
  EXPECT_EQ(message_of([&] {
              sprintf_routine.integer_32_call(nm_tuple(out, eight, 1, a, 2, b, 3, missing));
            }),
            "NM_ROUTINE.ffi_execute: NM_INTEGER_8_ARRAY");
}

// The narrow and wide kinds in one call of eight arguments, the most a kept call writes into
// its own argument words.
extern "C" void write_narrow_and_wide(char* out, int8_t i8, uint8_t n8, int16_t i16, uint16_t n16,
                                      bool b, float r32, long double r96) {
  std::sprintf(out, "%d %u %d %u %d %.2f %.3Lf", i8, n8, i16, n16, b ? 1 : 0,
               static_cast<double>(r32), r96);
}

// The distance from a to b plus k: both addresses as the caller passed them.
extern "C" int32_t address_distance(const char* a, int32_t k, const char* b) {
  return static_cast<int32_t>(b - a) + k;
}

extern "C" int32_t negated(int32_t v) { return -v; }
extern "C" int32_t text_length(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

TEST(RoutineFfi, KeptCallsPassEveryKindInItsOwnWords) {
  NM_INTEGER_8_ARRAY out = nm_new_array<NM_INTEGER_8_ARRAY>({96});
  NM_INTEGER_8_ARRAY format = NM_UTILITIES::new_c_string("%d %.2f %s %lld %.3Lf %u");
  NM_INTEGER_8_ARRAY word = NM_UTILITIES::new_c_string("abc");
  NM_ROUTINE narrow_and_wide = c_routine(&write_narrow_and_wide);
  NM_ROUTINE sprintf_routine = c_routine(&std::sprintf);
  NM_ROUTINE distance = c_routine(&address_distance);
  // The same block twice, and a view into it: each address arrives as it is.
  NM_INTEGER_8_POINTER inside =
      nm_from_pointer<NM_INTEGER_8_POINTER>(static_cast<char*>(word.c_pointer) + 2);
  // The first round prepares and keeps each call interface; the later ones use the kept ones.
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    narrow_and_wide.procedure_call(nm_tuple(out, int8_t{-100}, uint8_t{200}, int16_t{-30000},
                                            uint16_t{60000}, round == 1, 1.25f,
                                            long_double(-2.5L - round)));
    EXPECT_EQ(text_of(out), "-100 200 -30000 60000 " + std::to_string(round == 1 ? 1 : 0) +
                                " 1.25 " + std::to_string(-2 - round) + ".500");

    // A variadic function reads the narrow values as the words the caller widened them to.
    const int32_t written = sprintf_routine.integer_32_call(
        nm_tuple(out, format, static_cast<int8_t>(-42 - round), 2.5, word,
                 int64_t{-9000000000000LL}, long_double(1.125L), uint16_t{60000}));
    const std::string expected =
        "-4" + std::to_string(2 + round) + " 2.50 abc -9000000000000 1.125 60000";
    EXPECT_EQ(text_of(out), expected);
    EXPECT_EQ(written, static_cast<int32_t>(expected.size()));

    EXPECT_EQ(distance.integer_32_call(nm_tuple(word, int32_t{round}, word)), round);
    EXPECT_EQ(distance.integer_32_call(nm_tuple(word, int32_t{round}, inside)), 2 + round);

    // The single-item and empty calls, which pass their one value or address without packing.
    EXPECT_EQ(c_routine(&negated).integer_32_call(nm_tuple(round)), -round);
    EXPECT_EQ(c_routine(&text_length).integer_32_call(nm_tuple(inside)), 1);
    EXPECT_EQ(c_routine(&forty_two).integer_32_call(nm_tuple()), 42);
  }
  // A null object is refused by every kept form, before anything is called.
  NM_INTEGER_8_ARRAY* missing = nullptr;
  EXPECT_EQ(message_of([&] { c_routine(&text_length).integer_32_call(nm_tuple(missing)); }),
            "NM_ROUTINE.ffi_execute: NM_INTEGER_8_ARRAY");
  EXPECT_EQ(message_of([&] {
              sprintf_routine.integer_32_call(nm_tuple(missing, format, int8_t{1}, 2.5, word,
                                                       int64_t{3}, long_double(4.0L), uint16_t{5}));
            }),
            "NM_ROUTINE.ffi_execute: NM_INTEGER_8_ARRAY");
}

TEST(RoutineFfi, RefusesItemsItCannotPass) {
  NM_ROUTINE routine = c_routine(&forty_two);
  NM_TUPLE_OF<0> empty(NM_TUPLE_TYPE::of<>());
  auto message = [&](const NM_TUPLE& args) {
    return message_of([&] { routine.procedure_call(args); });
  };
  EXPECT_EQ(message(nm_tuple('c')), "NM_ROUTINE.ffi_execute: CHARACTER_8");
  EXPECT_EQ(message(nm_tuple(U'c')), "NM_ROUTINE.ffi_execute: CHARACTER_32");
  EXPECT_EQ(message(nm_tuple(int32_t{1}, static_cast<void*>(nullptr))),
            "NM_ROUTINE.ffi_execute: POINTER");
  EXPECT_EQ(message(nm_tuple(static_cast<NM_VOID_POINTER*>(nullptr))),
            "NM_ROUTINE.ffi_execute: NM_VOID_POINTER");
  EXPECT_EQ(message(nm_tuple(empty)), "NM_ROUTINE.ffi_execute: TUPLE");
}

TEST(RoutineFfiDeathTest, RefusedCallInterfaceIsFatal) {
  ffi_type malformed{0, 0, FFI_TYPE_STRUCT, nullptr};
  NM_ROUTINE routine = c_routine(&forty_two);
  EXPECT_EXIT(routine.ffi_execute(nm_tuple(), &malformed, nullptr), testing::ExitedWithCode(1),
              "^ffi_prep_cif failed!\n$");
}

// ---------------------------------------------------------------------------------------------
// What argument tuples own.

// A void pointer that counts its deaths.
class COUNTED_POINTER : public NM_VOID_POINTER {
 public:
  explicit COUNTED_POINTER(int32_t* deaths) : deaths_(deaths) {}
  COUNTED_POINTER(COUNTED_POINTER&& other)
  noexcept : NM_VOID_POINTER(std::move(other)), deaths_(other.deaths_) {}
  ~COUNTED_POINTER() override { ++*deaths_; }

 private:
  int32_t* deaths_;
};

TEST(TupleOwnership, KeepsCopiesOfTemporariesAndDeletesWhatItOwnsOnce) {
  int32_t deaths = 0;
  COUNTED_POINTER kept(&deaths);
  {
    // A borrowed object is the caller's own; a temporary is copied and the copy goes with the
    // tuple.
    auto tuple = nm_tuple(kept, COUNTED_POINTER(&deaths), int32_t{7});
    EXPECT_EQ(tuple.reference(1), &kept);
    EXPECT_NE(tuple.reference(2), nullptr);
    EXPECT_TRUE(tuple.owns_any());
    EXPECT_EQ(deaths, 1);  // the temporary itself
    EXPECT_FALSE(nm_tuple(kept, int32_t{7}).owns_any());
  }
  EXPECT_EQ(deaths, 2);

  deaths = 0;
  {
    std::unique_ptr<NM_TUPLE> tuple =
        NM_TUPLE::make(NM_TUPLE_TYPE::of<NM_VOID_POINTER, NM_VOID_POINTER>());
    tuple->put_owned(std::make_unique<COUNTED_POINTER>(&deaths), 1);
    tuple->put_owned(std::make_unique<COUNTED_POINTER>(&deaths), 2);
    // The owned object put again over its own item stays owned and alive.
    NM_ANY* first = tuple->reference(1);
    tuple->put_reference(first, 1);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(tuple->reference(1), first);
    // Replaced by a borrowed object, an owned one is deleted at once.
    tuple->put_reference(&kept, 2);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(tuple->reference(2), &kept);
  }
  EXPECT_EQ(deaths, 2);  // the first one, with the tuple; the borrowed one lives on
}

// ---------------------------------------------------------------------------------------------
// Routine objects behind an NM_ROUTINE.

TEST(RoutineObject, PointerCallRunsFunctionDirectly) {
  int calls = 0;
  NM_ROUTINE allocate =
      nm_from_routine(nm_routine_object<NM_VOID_POINTER(uint32_t)>([&](uint32_t size) {
        ++calls;
        return nm_from_pointer_and_count<NM_VOID_POINTER>(reinterpret_cast<void*>(0x1000), size);
      }));
  NM_VOID_POINTER answer = allocate.pointer_call(nm_tuple(uint32_t{10}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer.c_pointer, reinterpret_cast<void*>(0x1000));
  EXPECT_EQ(answer.byte_count, 10);
  // The function's own answer is the routine's kept result.
  auto* kept = dynamic_cast<NM_VOID_POINTER*>(allocate.routine->result_object());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->byte_count, 10);
}

// A C function answering an address made from its argument, for a call through libffi.
extern "C" void* routine_test_address_of(uint32_t v) {
  return reinterpret_cast<void*>(uintptr_t{v});
}

TEST(RoutineObject, TypedCallsRunExactSignatureDirectlyAndFallBackOtherwise) {
  using SIGNATURE = NM_VOID_POINTER(uint32_t);
  int calls = 0;
  auto make = [&](uint32_t size) {
    ++calls;
    return nm_from_pointer_and_count<NM_VOID_POINTER>(reinterpret_cast<void*>(0x2000), size);
  };
  // Declared of exactly SIGNATURE: the direct entry, with the same answer and kept result.
  NM_ROUTINE exact = nm_from_routine(nm_routine_object<SIGNATURE>(make));
  ASSERT_NE(exact.routine->direct_entry<SIGNATURE>(), nullptr);
  NM_VOID_POINTER answer = exact.pointer_call_as<SIGNATURE>(uint32_t{24});
  EXPECT_EQ(answer.c_pointer, reinterpret_cast<void*>(0x2000));
  EXPECT_EQ(answer.byte_count, 24);
  auto* kept = dynamic_cast<NM_VOID_POINTER*>(exact.routine->result_object());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->byte_count, 24);

  // Another signature with the same operand tuple: the tuple call, same outcome.
  NM_ROUTINE other = nm_from_routine(nm_routine_object<NM_VOID_POINTER(const uint32_t&)>(make));
  EXPECT_EQ(other.routine->direct_entry<SIGNATURE>(), nullptr);
  answer = other.pointer_call_as<SIGNATURE>(uint32_t{8});
  EXPECT_EQ(answer.byte_count, 8);
  EXPECT_EQ(calls, 2);

  // A C address: through libffi, an answer of unknown extent.
  NM_ROUTINE c_function =
      nm_from_pointer<NM_ROUTINE>(reinterpret_cast<void*>(&routine_test_address_of));
  answer = c_function.pointer_call_as<SIGNATURE>(uint32_t{0x3000});
  EXPECT_EQ(answer.c_pointer, reinterpret_cast<void*>(0x3000));
  EXPECT_EQ(answer.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);

  // A procedure of the exact signature, and a variadic routine, which always takes a tuple.
  int32_t seen = 0;
  NM_ROUTINE record =
      nm_from_routine(nm_routine_object<void(int32_t)>([&](int32_t v) { seen = v; }));
  record.procedure_call_as<void(int32_t)>(int32_t{5});
  EXPECT_EQ(seen, 5);
  NM_ROUTINE variadic = nm_from_routine(nm_variadic_routine_object<void(int32_t)>(
      [&](const NM_TUPLE& arguments) { seen = arguments.value<int32_t>(1) + arguments.count(); }));
  EXPECT_EQ(variadic.routine->direct_entry<void(int32_t)>(), nullptr);
  variadic.procedure_call_as<void(int32_t)>(int32_t{5});
  EXPECT_EQ(seen, 6);
}

TEST(RoutineObject, IntegerCallOfProcedureGoesThroughItsClosure) {
  int32_t seen = 0;
  NM_ROUTINE record =
      nm_from_routine(nm_routine_object<void(int32_t)>([&](int32_t v) { seen = v; }));
  record.integer_32_call(nm_tuple(int32_t{77}));
  EXPECT_EQ(seen, 77);

  NM_ROUTINE count =
      nm_from_routine(nm_routine_object<int32_t(int32_t)>([](int32_t v) { return v + 1; }));
  EXPECT_EQ(count.integer_32_call(nm_tuple(int32_t{41})), 42);
  EXPECT_EQ(count.pointer_call(nm_tuple(int32_t{-1})).c_pointer, nullptr);  // int 0 from C
}

TEST(RoutineObject, RegistryFindsRoutineOfClosureAddress) {
  auto object = nm_routine_object<void()>([] {});
  NM_ROUTINE made = nm_from_routine(object);
  EXPECT_EQ(made.byte_count, 0);
  EXPECT_EQ(nm_from_pointer<NM_ROUTINE>(made.c_pointer).routine, object);
  EXPECT_EQ(nm_cast<NM_ROUTINE>(nm_from_pointer<NM_VOID_POINTER>(made.c_pointer)).routine, object);
  EXPECT_EQ(c_routine(&std::printf).routine, nullptr);
  EXPECT_EQ(nm_from_pointer<NM_ROUTINE>(nullptr).routine, nullptr);

  NM_ROUTINE_ARRAY slots = nm_new_array<NM_ROUTINE_ARRAY>({3});
  slots.put_at(made, 2);
  EXPECT_EQ(slots.item_at(2).routine, object);
  EXPECT_EQ(slots.item_at(2).c_pointer, made.c_pointer);
  EXPECT_EQ(slots.item_at(0).routine, nullptr);
}

TEST(RoutineObject, CreateArgsRetypesPointerArguments) {
  NM_INTEGER_32_POINTER seen;
  NM_ROUTINE routine = nm_from_routine(nm_routine_object<void(NM_INTEGER_32_POINTER, int32_t)>(
      [&](const NM_INTEGER_32_POINTER& p, int32_t) { seen = p; }));
  NM_VOID_POINTER block = nm_from_pointer_and_count<NM_VOID_POINTER>(&seen, 8);

  auto args = nm_tuple(block, int32_t{1});
  NM_OPERANDS operands = routine.create_args(args);
  ASSERT_NE(operands.tuple, &args);
  EXPECT_EQ(operands.tuple->tuple_type().name(), "TUPLE [NM_INTEGER_32_POINTER, INTEGER_32]");

  routine.procedure_call(args);
  EXPECT_EQ(seen.c_pointer, static_cast<void*>(&seen));
  EXPECT_EQ(seen.byte_count, 8);

  // Arguments of the declared classes (or conforming ones) pass unchanged.
  NM_INTEGER_32_ARRAY numbers = nm_new_array<NM_INTEGER_32_ARRAY>({2});
  auto fitting = nm_tuple(numbers, int32_t{1});
  EXPECT_EQ(routine.create_args(fitting).tuple, &fitting);
}

TEST(RoutineObject, VariadicRoutineReceivesCallersTupleOrRetypedCopy) {
  const NM_TUPLE* received = nullptr;
  std::string received_type;
  NM_ROUTINE routine = nm_from_routine(
      nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>([&](const NM_TUPLE& arguments) {
        received = &arguments;
        received_type = arguments.tuple_type().name();
        return arguments.count();
      }));
  NM_INTEGER_8_ARRAY format = NM_UTILITIES::new_c_string("%d");

  auto fitting = nm_tuple(format, int32_t{5}, 2.0);
  EXPECT_EQ(routine.integer_32_call(fitting), 3);
  EXPECT_EQ(received, &fitting);

  NM_VOID_POINTER untyped = nm_cast<NM_VOID_POINTER>(format);
  auto retyped = nm_tuple(untyped, int32_t{5});
  EXPECT_EQ(routine.integer_32_call(retyped), 2);
  EXPECT_NE(received, &retyped);
  EXPECT_EQ(received_type, "TUPLE [NM_INTEGER_8_POINTER, INTEGER_32]");
}

TEST(RoutineObject, CreateArgsFailures) {
  NM_ROUTINE by_value = nm_from_routine(nm_routine_object<void(TEST_POINT&)>([](TEST_POINT&) {}));
  NM_VOID_POINTER pointer;
  EXPECT_EQ(message_of([&] { by_value.procedure_call(nm_tuple(pointer)); }),
            "NM_ROUTINE.create_args: TEST_POINT");

  NM_ROUTINE takes_natural = nm_from_routine(nm_routine_object<void(uint32_t)>([](uint32_t) {}));
  EXPECT_THROW(takes_natural.procedure_call(nm_tuple(int32_t{1})), NM_CHECK_VIOLATION);
  EXPECT_THROW(takes_natural.procedure_call(nm_tuple()), NM_CHECK_VIOLATION);
  EXPECT_THROW(c_routine(&forty_two).create_args(nm_tuple()), NM_CHECK_VIOLATION);
}

TEST(RoutineElements, RoutineRefusesElementOperationsAndRowsAreFourBytes) {
  NM_ROUTINE routine = c_routine(&forty_two);
  EXPECT_THROW(routine.element_size(), NM_CHECK_VIOLATION);
  EXPECT_THROW(routine.item_at(0), NM_CHECK_VIOLATION);
  EXPECT_THROW(routine.put_at(routine, 0), NM_CHECK_VIOLATION);
  EXPECT_THROW(routine.plus(1), NM_CHECK_VIOLATION);

  NM_ROUTINE_ARRAY slots = nm_new_array<NM_ROUTINE_ARRAY>({4});
  slots.put_at(routine, 1);
  EXPECT_EQ(slots.element_size(), 4);
  EXPECT_EQ(slots.item_at(1).c_pointer, routine.c_pointer);
  NM_ROUTINE_POINTER rest = slots.plus(1);
  EXPECT_EQ(rest.c_pointer, static_cast<char*>(slots.c_pointer) + 4);
  EXPECT_EQ(rest.count(), 3);
  EXPECT_EQ(rest.item_at(0).c_pointer, routine.c_pointer);
  EXPECT_EQ(nm_from_pointer<NM_ROUTINE_POINTER>(slots.c_pointer).plus(2).byte_count,
            NM_POINTER_BASE::UNKNOWN_EXTENT);
}

}  // namespace
