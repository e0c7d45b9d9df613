#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_memory.h"
#include "memory/nm_pointer_pointer.h"

// A structure class of the test's own, laid out as struct { int a; int b; }.
class UTILITIES_TEST_PAIR : public NM_UTILITIES, public NM_CLASS_SKELETON<UTILITIES_TEST_PAIR> {
 public:
  static constexpr const char* NAME = "UTILITIES_TEST_PAIR";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;
};

// Counts the allocations of the C++ run-time, to see that a cached literal costs none.
namespace {
int cpp_allocations = 0;
}
void* operator new(size_t size) {
  ++cpp_allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// The services are used unqualified from derived classes, as the library's classes do.
class UtilitiesTest : public ::testing::Test, protected NM_UTILITIES {};

std::string bytes_of(const NM_INTEGER_8_ARRAY& array) {
  return std::string(static_cast<const char*>(array.c_pointer),
                     static_cast<size_t>(array.total_count));
}

TEST_F(UtilitiesTest, NewCStringCopiesTheTextAndAddsOneZeroByte) {
  struct CASE {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", std::string(1, '\0')},
      {"localhost", std::string("localhost\0", 10)},
      {std::string("a\0b", 3), std::string("a\0b\0", 4)},  // an inner NUL is copied as it is
      {"\xff\x80", std::string("\xff\x80\0", 3)},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    NM_INTEGER_8_ARRAY array = new_c_string(c.text);
    EXPECT_TRUE(array.is_allocated_memory);
    EXPECT_EQ(array.total_count, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(array.byte_count, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(bytes_of(array), c.bytes);
  }
}

TEST_F(UtilitiesTest, NewCStringMakesAFreshArrayEveryCall) {
  NM_INTEGER_8_ARRAY first = new_c_string("people");
  NM_INTEGER_8_ARRAY second = new_c_string("people");
  EXPECT_NE(first.c_pointer, second.c_pointer);
  first.put_at('P', 0);
  EXPECT_EQ(second.item_at(0), 'p');
}

TEST_F(UtilitiesTest, CStringLiteralIsOneArrayPerDistinctText) {
  std::string text = "tutorial.people";
  const NM_INTEGER_8_ARRAY& first = c_string_literal(text);
  const NM_INTEGER_8_ARRAY& again = c_string_literal(std::string("tutorial.") + "people");
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.c_pointer, again.c_pointer);
  EXPECT_EQ(bytes_of(first), std::string("tutorial.people\0", 16));

  // Other texts, including a prefix and the empty text, have arrays of their own; growing the
  // cache well past its first capacity moves none of them.
  const NM_INTEGER_8_ARRAY& prefix = c_string_literal("tutorial");
  const NM_INTEGER_8_ARRAY& empty = c_string_literal("");
  EXPECT_NE(prefix.c_pointer, first.c_pointer);
  EXPECT_EQ(bytes_of(empty), std::string(1, '\0'));
  void* address = first.c_pointer;
  for (int i = 0; i < 1000; ++i) c_string_literal(std::to_string(i));
  EXPECT_EQ(&c_string_literal(text), &first);
  EXPECT_EQ(first.c_pointer, address);
  EXPECT_EQ(&c_string_literal(""), &empty);
  EXPECT_EQ(bytes_of(c_string_literal("999")), std::string("999\0", 4));

  // A cached text is found without building a key: no allocation at all.
  int before = cpp_allocations;
  for (int i = 0; i < 10; ++i) c_string_literal("tutorial.people");
  EXPECT_EQ(cpp_allocations, before);
  c_string_literal("a text not asked for before");  // a new entry: its key and node
  EXPECT_GT(cpp_allocations, before);
}

TEST_F(UtilitiesTest, StringFromCPointerStopsAtTheFirstZeroByte) {
  NM_INTEGER_8_ARRAY array = nm_array_of<NM_INTEGER_8_ARRAY>({'a', 'b', 'c', 0, 'd', 'e'});
  EXPECT_EQ(string_from_c_pointer(array), "abc");
  // byte_count is not consulted: a pointer of unknown extent or of too small a count reads on.
  EXPECT_EQ(string_from_c_pointer(nm_from_pointer<NM_INTEGER_8_POINTER>(array.c_pointer)), "abc");
  EXPECT_EQ(
      string_from_c_pointer(nm_from_pointer_and_count<NM_NATURAL_8_POINTER>(array.c_pointer, 1)),
      "abc");
  EXPECT_EQ(string_from_c_pointer(array.plus(3)), "");
  EXPECT_EQ(string_from_c_pointer(new_c_string("\xe9t\xe9")), "\xe9t\xe9");

  EXPECT_THROW(string_from_c_pointer(static_cast<const NM_POINTER_BASE*>(nullptr)), NM_VOID_TARGET);
  EXPECT_THROW(string_from_c_pointer(nm_null<NM_INTEGER_8_POINTER>()), NM_CHECK_VIOLATION);
}

TEST_F(UtilitiesTest, EffectiveTypeIdMapsTheBasicRows) {
  struct ROW {
    const NM_TYPE& element;
    const NM_TYPE& pointer;
    const NM_TYPE& array;
  } rows[] = {
      {nm_type<int8_t>(), NM_INTEGER_8_POINTER::static_type(), NM_INTEGER_8_ARRAY::static_type()},
      {nm_type<int16_t>(), NM_INTEGER_16_POINTER::static_type(),
       NM_INTEGER_16_ARRAY::static_type()},
      {nm_type<int32_t>(), NM_INTEGER_32_POINTER::static_type(),
       NM_INTEGER_32_ARRAY::static_type()},
      {nm_type<int64_t>(), NM_INTEGER_64_POINTER::static_type(),
       NM_INTEGER_64_ARRAY::static_type()},
      {nm_type<uint8_t>(), NM_NATURAL_8_POINTER::static_type(), NM_NATURAL_8_ARRAY::static_type()},
      {nm_type<uint16_t>(), NM_NATURAL_16_POINTER::static_type(),
       NM_NATURAL_16_ARRAY::static_type()},
      {nm_type<uint32_t>(), NM_NATURAL_32_POINTER::static_type(),
       NM_NATURAL_32_ARRAY::static_type()},
      {nm_type<uint64_t>(), NM_NATURAL_64_POINTER::static_type(),
       NM_NATURAL_64_ARRAY::static_type()},
      {nm_type<float>(), NM_REAL_32_POINTER::static_type(), NM_REAL_32_ARRAY::static_type()},
      {nm_type<double>(), NM_REAL_64_POINTER::static_type(), NM_REAL_64_ARRAY::static_type()},
      {nm_type<REAL_96>(), NM_REAL_96_POINTER::static_type(), NM_REAL_96_ARRAY::static_type()},
      {NM_ROUTINE::static_type(), NM_ROUTINE_POINTER::static_type(),
       NM_ROUTINE_ARRAY::static_type()},
      {NM_VA_LIST::static_type(), NM_VA_LIST_POINTER::static_type(),
       NM_VA_LIST_ARRAY::static_type()},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.element.name);
    EXPECT_EQ(effective_type_id(true, row.element), row.pointer.id);
    EXPECT_EQ(effective_type_id(false, row.element), row.array.id);
  }
  EXPECT_EQ(effective_type_id(true, nm_any_type()), NM_VOID_POINTER::static_type().id);
}

TEST_F(UtilitiesTest, EffectiveTypeIdRefusesTypesWithoutAClass) {
  struct CASE {
    bool is_pointer;
    const NM_TYPE& element;
    const char* message;
  } cases[] = {
      {false, nm_any_type(), "effective_type_id: ANY"},
      {true, nm_type<bool>(), "effective_type_id: BOOLEAN"},
      {false, nm_type<bool>(), "effective_type_id: BOOLEAN"},
      {true, nm_basic_type("CHARACTER_8"), "effective_type_id: CHARACTER_8"},
      {false, nm_basic_type("CHARACTER_8"), "effective_type_id: CHARACTER_8"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      effective_type_id(c.is_pointer, c.element);
      ADD_FAILURE() << "no exception";
    } catch (const NM_EXCEPTION& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

// The composite rows look their class up by a built name. Over the basic element types the
// answer is the real composite class of that name; over the test's own element types, types
// registered here under the built names (names of this test's own) show which name was built,
// and a name nobody registered gives -1.
TEST_F(UtilitiesTest, EffectiveTypeIdBuildsTheCompositeNames) {
  auto& registry = NM_TYPE_REGISTRY::instance();
  const NM_TYPE& record =
      registry.add("UTILITIES_TEST_RECORD", NM_TYPE_STRUCTURE, nullptr, {}, nullptr);
  const NM_TYPE& foreign =
      registry.add("UTILITIES_TEST_ELEMENT", NM_TYPE_VALUE_ELEMENT, nullptr, {}, nullptr);
  const NM_TYPE& foreign_pointer =
      registry.add("UTILITIES_TEST_POINTER", NM_TYPE_POINTER, &foreign, {}, nullptr);
  const NM_TYPE& foreign_array =
      registry.add("UTILITIES_TEST_ARRAY", NM_TYPE_POINTER | NM_TYPE_ARRAY, &foreign,
                   {&foreign_pointer}, nullptr);

  // Unknown composite classes: -1, no exception.
  EXPECT_EQ(effective_type_id(true, record), -1);
  EXPECT_EQ(effective_type_id(false, foreign_pointer), -1);
  EXPECT_EQ(effective_type_id(true, foreign_array), -1);

  struct REAL {
    bool is_pointer;
    const NM_TYPE& element;
    const NM_TYPE& expected;
  } real[] = {
      {true, NM_INTEGER_8_POINTER::static_type(), NM_POINTER_POINTER<int8_t>::static_type()},
      {false, NM_INTEGER_8_POINTER::static_type(), NM_POINTER_ARRAY<int8_t>::static_type()},
      // An array is also a pointer: the array row comes first.
      {true, NM_INTEGER_8_ARRAY::static_type(), NM_ARRAY_POINTER<int8_t>::static_type()},
      {false, NM_INTEGER_8_ARRAY::static_type(), NM_ARRAY_ARRAY<int8_t>::static_type()},
      {true, NM_VOID_POINTER::static_type(), NM_POINTER_POINTER<void>::static_type()},
  };
  for (const REAL& c : real) {
    SCOPED_TRACE(c.expected.name);
    EXPECT_EQ(effective_type_id(c.is_pointer, c.element), c.expected.id);
  }

  struct OWN {
    bool is_pointer;
    const NM_TYPE& element;
    std::string name;
  } own[] = {
      {true, foreign_pointer, "NM_POINTER_POINTER [UTILITIES_TEST_ELEMENT]"},
      {false, foreign_array, "NM_ARRAY_ARRAY [UTILITIES_TEST_ELEMENT]"},
      {true, record, "NM_CLASS_POINTER [UTILITIES_TEST_RECORD]"},
      {false, record, "NM_CLASS_ARRAY [UTILITIES_TEST_RECORD]"},
  };
  for (const OWN& c : own) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effective_type_id(c.is_pointer, c.element),
              registry.add(c.name, 0, nullptr, {}, nullptr).id);
  }
}

// With the real composite classes: a structure class element gives the structure-pointer or
// structure-array class of exactly that class, and a pointer to it the pointers to pointers.
TEST_F(UtilitiesTest, EffectiveTypeIdFindsTheStructureClasses) {
  const NM_TYPE& pair = UTILITIES_TEST_PAIR::static_type();
  EXPECT_EQ(effective_type_id(true, pair), NM_CLASS_POINTER<UTILITIES_TEST_PAIR>::static_type().id);
  EXPECT_EQ(effective_type_id(false, pair),
            NM_ARRAY<NM_CLASS_POINTER<UTILITIES_TEST_PAIR>>::static_type().id);
  const NM_TYPE& pair_pointer = NM_CLASS_POINTER<UTILITIES_TEST_PAIR>::static_type();
  EXPECT_EQ(NM_TYPE_REGISTRY::instance().type_at(effective_type_id(true, pair_pointer))->name,
            "NM_POINTER_POINTER [UTILITIES_TEST_PAIR]");
  EXPECT_EQ(NM_TYPE_REGISTRY::instance().type_at(effective_type_id(false, pair_pointer))->name,
            "NM_POINTER_ARRAY [UTILITIES_TEST_PAIR]");
}

}  // namespace
