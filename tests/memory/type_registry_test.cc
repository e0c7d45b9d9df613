/*
 * Tests the table that maps type names to ids and ids to types, and that creates blank objects
 * from an id. The usual path is name to id with type_id_by_name, id to object with new_blank, then
 * a check that the object reports the type it was asked for. The tests share one registry
 * instance, and the name that the last test adds stays in it, so that name must not be used for
 * anything else in this program.
 */
#include <gtest/gtest.h>

#include "memory/nm_memory.h"

namespace {

TEST(TypeRegistry, FindsEveryRowByNameAndCreatesItBlank) {
  auto& registry = NM_TYPE_REGISTRY::instance();
  const char* rows[] = {"NM_INTEGER_8_POINTER",
                        "NM_NATURAL_8_POINTER",
                        "NM_INTEGER_16_POINTER",
                        "NM_NATURAL_16_POINTER",
                        "NM_INTEGER_32_POINTER",
                        "NM_NATURAL_32_POINTER",
                        "NM_INTEGER_64_POINTER",
                        "NM_NATURAL_64_POINTER",
                        "NM_REAL_32_POINTER",
                        "NM_REAL_64_POINTER",
                        "NM_REAL_96_POINTER",
                        "NM_BOOLEAN_POINTER",
                        "NM_VOID_POINTER",
                        "NM_VA_LIST_POINTER",
                        "NM_ROUTINE_POINTER",
                        "NM_INTEGER_8_ARRAY",
                        "NM_NATURAL_8_ARRAY",
                        "NM_INTEGER_16_ARRAY",
                        "NM_NATURAL_16_ARRAY",
                        "NM_INTEGER_32_ARRAY",
                        "NM_NATURAL_32_ARRAY",
                        "NM_INTEGER_64_ARRAY",
                        "NM_NATURAL_64_ARRAY",
                        "NM_REAL_32_ARRAY",
                        "NM_REAL_64_ARRAY",
                        "NM_REAL_96_ARRAY",
                        "NM_BOOLEAN_ARRAY",
                        "NM_VA_LIST_ARRAY",
                        "NM_ROUTINE_ARRAY",
                        "NM_ROUTINE",
                        "NM_VA_LIST"};
  for (const char* name : rows) {
    SCOPED_TRACE(name);
    // An unknown name would give -1 here, so the ASSERT below ends the test before new_blank is
    // called with it.
    int32_t id = registry.type_id_by_name(name);
    ASSERT_GT(id, 0);
    EXPECT_LT(id, NM_TYPE_REGISTRY::CAPACITY);
    auto object = registry.new_blank(id);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->type_id(), id);
    EXPECT_EQ(object->generating_type().name, name);
  }
  EXPECT_EQ(registry.type_id_by_name("NM_CHARACTER_8_POINTER"), -1);
  // The result of a lookup can go straight into new_blank: an id it cannot create an object from,
  // including the -1 for an unknown name, raises a check violation.
  EXPECT_THROW(registry.new_blank(registry.type_id_by_name("INTEGER_8")), NM_CHECK_VIOLATION);
  EXPECT_THROW(registry.new_blank(-1), NM_CHECK_VIOLATION);
}

TEST(TypeRegistry, BlankObjectIsPlacedByItsOwnClassesCreation) {
  int32_t id = NM_INTEGER_32_ARRAY::static_type().id;
  // Asked for as the base class but created from the array's id, so the calls below show which
  // class's behaviour the object has.
  auto array = nm_new_blank_as<NM_POINTER_BASE>(id);
  int32_t cell = 5;
  array->make_from_pointer(&cell);  // the array's own make_from_pointer: unknown total_count
  EXPECT_TRUE(array->is_array());
  EXPECT_EQ(array->array_total_count(), NM_POINTER_BASE::UNKNOWN_EXTENT);
  // The downcast is valid because the object was created from the id of NM_INTEGER_32_ARRAY.
  EXPECT_EQ(static_cast<NM_INTEGER_32_ARRAY&>(*array).item(), 5);

  auto pointer = nm_new_blank_as<NM_POINTER_BASE>(NM_INTEGER_32_POINTER::static_type().id);
  // Four one-byte elements cover 4 bytes. Taken over by a pointer to 4-byte integers, the same
  // extent is 4 / 4 = 1 element, so the count is converted and not copied.
  auto source = nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(&cell, 4);
  pointer->make_from_other(source);
  EXPECT_EQ(pointer->count(), 1);

  EXPECT_THROW(nm_new_blank_as<NM_INTEGER_8_POINTER>(id), NM_CHECK_VIOLATION);  // not conforming
}

TEST(TypeRegistry, ConformanceFollowsTheFamilies) {
  const auto& registry = NM_TYPE_REGISTRY::instance();
  const NM_TYPE& array = NM_INTEGER_8_ARRAY::static_type();
  const NM_TYPE& pointer = NM_INTEGER_8_POINTER::static_type();
  // Conformance runs one way: an array can stand in for a pointer of the same element type, but a
  // pointer cannot stand in for an array.
  EXPECT_TRUE(registry.conforms(array.id, pointer.id));
  EXPECT_FALSE(registry.conforms(pointer.id, array.id));
  EXPECT_TRUE(array.conforms_to(nm_any_type()));
  EXPECT_TRUE(array.has(NM_TYPE_ARRAY) && array.has(NM_TYPE_POINTER));
  // Compares addresses, not names: the element has to be the very NM_TYPE object that nm_type
  // answers.
  EXPECT_EQ(array.element, &nm_type<int8_t>());
  EXPECT_TRUE(NM_ROUTINE::static_type().has(NM_TYPE_POINTER));
  EXPECT_FALSE(NM_VA_LIST::static_type().has(NM_TYPE_POINTER));
  // An id that belongs to no type answers false here and does not raise, unlike new_blank.
  EXPECT_FALSE(registry.conforms(array.id, 99999));
}

// A name is held by one type: registering it again the same way answers that type, while a
// different type under a taken name fails a check and leaves the holder in place. After any
// test, the real composite classes are still found by id.
TEST(TypeRegistry, TakenNameIsRefusedToAnotherType) {
  auto& registry = NM_TYPE_REGISTRY::instance();
  const NM_TYPE& first =
      registry.add("TYPE_REGISTRY_TEST_TAKEN", NM_TYPE_POINTER, nullptr, {}, nullptr);
  EXPECT_EQ(&registry.add("TYPE_REGISTRY_TEST_TAKEN", NM_TYPE_POINTER, nullptr, {}, nullptr),
            &first);
  // Fetched before the count is taken, so that a registration caused by this first use cannot be
  // mistaken for a row added by a refused call.
  const NM_TYPE& real = NM_ARRAY_ARRAY<int8_t>::static_type();
  const int32_t count = registry.count();

  // Each refused call differs from the first registration in one argument: here the flags, then
  // the element type, then the list of types.
  EXPECT_THROW(registry.add("TYPE_REGISTRY_TEST_TAKEN", 0, nullptr, {}, nullptr),
               NM_CHECK_VIOLATION);
  EXPECT_THROW(
      registry.add("TYPE_REGISTRY_TEST_TAKEN", NM_TYPE_POINTER, &nm_type<int8_t>(), {}, nullptr),
      NM_CHECK_VIOLATION);
  EXPECT_THROW(
      registry.add("TYPE_REGISTRY_TEST_TAKEN", NM_TYPE_POINTER, nullptr, {&first}, nullptr),
      NM_CHECK_VIOLATION);
  // A real class's name, taken by a fake type: refused.
  EXPECT_THROW(registry.add(real.name, 0, nullptr, {}, nullptr), NM_CHECK_VIOLATION);
  // A refused call adds no row, and the name still leads to its first holder.
  EXPECT_EQ(registry.count(), count);
  EXPECT_EQ(registry.type_id_by_name("TYPE_REGISTRY_TEST_TAKEN"), first.id);

  // Looks the class up by its full composite name, element included, to show that the refused fake
  // did not replace it.
  const int32_t id = registry.type_id_by_name("NM_ARRAY_ARRAY [INTEGER_8]");
  ASSERT_EQ(id, real.id);
  std::unique_ptr<NM_ANY> blank = registry.new_blank(id);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(&blank->generating_type(), &real);
}

}  // namespace
