// Pointers to pointers and arrays of pointers: element objects of the pointer class of G,
// resolved once per G; pointers to arrays refuse every element operation.
#include <gtest/gtest.h>

#include <cstdint>

#include "client/pd_mongo_host_port.h"
#include "client/pd_mongo_reply.h"
#include "client/pd_mongo_write_concern.h"
#include "system/sd_addrinfo.h"

namespace {

// The zero-filled slot reads as a null pointer object, not as a missing one. The object still
// knows its class and element size, so it can be asked for them without a null test.
TEST(PointerArray, OneNullSlotReadsAsANullStructurePointer) {
  auto slot = nm_new_array<NM_POINTER_ARRAY<SD_ADDRINFO>>({1});
  EXPECT_TRUE(slot.is_allocated_memory);
  EXPECT_EQ(slot.byte_count, 4);
  NM_CLASS_POINTER<SD_ADDRINFO> element = slot.item_at(0);
  EXPECT_TRUE(element.is_null());
  EXPECT_EQ(element.element_size(), 32);
  EXPECT_EQ(element.generating_type().name, "NM_CLASS_POINTER [SD_ADDRINFO]");
}

TEST(PointerArray, ReadsWhatACalleeStoredThroughTheAddress) {
  auto slot = nm_new_array<NM_POINTER_ARRAY<SD_ADDRINFO>>({1});
  char record[32] = {};
  void* stored = record;
  // The slot is filled behind the array object's back. item_at reads the memory at the time of the
  // call, so it sees the new address, and as a slot holds no length the element's extent is
  // unknown.
  std::memcpy(slot.c_pointer, &stored, 4);  // as getaddrinfo fills its result slot
  auto element = slot.item_at(0);
  EXPECT_EQ(element.c_pointer, record);
  EXPECT_EQ(element.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
}

// Slots hold bare addresses, so the object read back is a different one over the same memory, and
// the extent or class of the stored object is not kept.
TEST(PointerPointer, PutStoresTheAddressAndItemMakesANewObject) {
  void* slots[2] = {};
  auto p = nm_from_pointer_and_count<NM_POINTER_POINTER<PD_MONGO_REPLY>>(slots, 2);
  char reply[37] = {};
  auto value = nm_from_pointer<NM_CLASS_POINTER<PD_MONGO_REPLY>>(reply);
  p.put_at(value, 1);
  EXPECT_EQ(slots[1], reply);
  EXPECT_EQ(slots[0], nullptr);
  auto read = p.item_at(1);
  EXPECT_NE(&read, &value);
  EXPECT_TRUE(read.is_same_memory(value));
  EXPECT_EQ(read.item().internal_c_pointer, reply);

  // Any pointer class may be stored; only its address is kept.
  p.put(nm_from_pointer<NM_VOID_POINTER>(reply + 1));
  EXPECT_EQ(slots[0], reply + 1);
  // A null object is refused; a null address is stored through a pointer object that is null.
  EXPECT_THROW(p.put_at(static_cast<const NM_POINTER_BASE*>(nullptr), 0), NM_VOID_TARGET);
}

// The step is one 4-byte address, whatever the size of the structure pointed to. The element type
// id must travel with the result, because item_at uses it to choose the class of the object it
// creates.
TEST(PointerPointer, PlusCountsInAddressesAndKeepsTheElementClass) {
  void* slots[3] = {};
  auto p = nm_from_pointer_and_count<NM_POINTER_POINTER<PD_MONGO_HOST_PORT>>(slots, 3);
  EXPECT_EQ(p.element_size(), 4);
  NM_POINTER_POINTER<PD_MONGO_HOST_PORT> rest = p.plus(1);
  EXPECT_EQ(rest.count(), 2);
  EXPECT_EQ(rest.c_pointer, &slots[1]);
  EXPECT_EQ(rest.element_type_id, p.element_type_id);
  EXPECT_EQ(p.plus(1).minus(1).c_pointer, p.c_pointer);
  auto unknown = nm_from_pointer<NM_POINTER_POINTER<PD_MONGO_HOST_PORT>>(slots);
  EXPECT_EQ(unknown.plus(2).byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);

  // Stepping an array gives a plain pointer over the remaining slots, here 1 of 2.
  auto array = nm_new_array<NM_POINTER_ARRAY<PD_MONGO_WRITE_CONCERN>>({2});
  NM_POINTER_POINTER<PD_MONGO_WRITE_CONCERN> second = array.plus(1);
  EXPECT_FALSE(second.is_array());
  EXPECT_EQ(second.count(), 1);
}

// The table maps the id of the element type to the id of its pointer class, and each pointer to
// pointers copies that id into its own element_type_id when it is created.
TEST(ElementTypeCache, ResolvedOnceForEachElementType) {
  NM_POINTER_POINTER<PD_MONGO_HOST_PORT> first = nm_null<NM_POINTER_POINTER<PD_MONGO_HOST_PORT>>();
  int32_t id = nm_type<PD_MONGO_HOST_PORT>().id;
  EXPECT_EQ(element_type_cache()[id], NM_CLASS_POINTER<PD_MONGO_HOST_PORT>::static_type().id);
  EXPECT_EQ(first.element_type_id, element_type_cache()[id]);

  // A later creation reads the table instead of resolving again.
  int32_t resolved = element_type_cache()[id];
  element_type_cache()[id] = 1;
  EXPECT_EQ(nm_null<NM_POINTER_POINTER<PD_MONGO_HOST_PORT>>().element_type_id, 1);
  // Other pointers to pointers read the same table, so the true id has to be restored before the
  // test ends.
  element_type_cache()[id] = resolved;
}

// For a basic type the element class is the typed pointer, NM_INTEGER_8_POINTER, rather than a
// class pointer. The null entry that often ends such a list reads as a null element.
TEST(PointerPointer, OverCStringsGivesCharPointers) {
  const char* strings[2] = {"ab", nullptr};
  auto p = nm_from_pointer<NM_POINTER_POINTER<int8_t>>(strings);
  NM_INTEGER_8_POINTER first = p.item_at(0);
  EXPECT_EQ(first.item_at(1), 'b');
  EXPECT_TRUE(p.item_at(1).is_null());
  EXPECT_EQ(p.generating_type().name, "NM_POINTER_POINTER [INTEGER_8]");
}

// The C char *** and one level more: a pointer to pointers whose element class is itself a
// pointer class reads pointers to pointers.
TEST(PointerPointer, OverPointerClassesGivesPointersToPointers) {
  char text[] = "abc";
  char* strings[] = {text, nullptr};
  // This variable is itself the slot that third points to, so the store through third below
  // changes list.
  char** list = strings;
  auto third = nm_from_pointer<NM_POINTER_POINTER<NM_INTEGER_8_POINTER>>(&list);
  NM_POINTER_POINTER<int8_t> second = third.item_at(0);
  EXPECT_EQ(second.c_pointer, static_cast<void*>(strings));
  EXPECT_EQ(second.generating_type().name, "NM_POINTER_POINTER [INTEGER_8]");
  EXPECT_EQ(second.item_at(0).item_at(1), 'b');
  EXPECT_TRUE(second.item_at(1).is_null());

  char* others[] = {text + 2};
  // Storing replaces the address in list and leaves the strings array as it was. Reading down from
  // third now goes list, others[0], text + 2, which is 'c'.
  third.put_at(nm_from_pointer<NM_POINTER_POINTER<int8_t>>(others), 0);
  EXPECT_EQ(list, others);
  EXPECT_EQ(third.item().item().item(), 'c');

  // One more level over the same variable: lists[0], list, others[0], then the character. The
  // first element is taken at each step, so four item calls are needed.
  char*** lists[] = {&list};
  auto fourth = nm_from_pointer<NM_POINTER_POINTER<NM_POINTER_POINTER<int8_t>>>(lists);
  EXPECT_EQ(fourth.item().item().item().item(), 'c');
}

// These two are never called; their addresses serve as recognisable values.
void first_routine() {}
void second_routine() {}

// Function pointers as elements: the element class of a pointer to pointers over NM_ROUTINE is
// the pointer to function pointers (NM_ROUTINE_POINTER, the C void (**)()), whose elements are
// NM_ROUTINE objects; one level more reads pointers to pointers over NM_ROUTINE.
TEST(PointerPointer, OverRoutinesGivesPointersToFunctionPointers) {
  void (*callbacks[2])() = {&first_routine, nullptr};
  // Each further level of C pointer gets an array with one slot, so that every address has storage
  // a pointer object can read and write.
  void (**slots[1])() = {callbacks};
  auto p = nm_from_pointer<NM_POINTER_POINTER<NM_ROUTINE>>(slots);
  EXPECT_EQ(p.generating_type().name, "NM_POINTER_POINTER [NM_ROUTINE]");
  NM_ROUTINE_POINTER list = p.item_at(0);
  EXPECT_EQ(list.c_pointer, static_cast<void*>(callbacks));
  EXPECT_EQ(list.item_at(0).c_pointer, reinterpret_cast<void*>(&first_routine));
  EXPECT_TRUE(list.item_at(1).is_null());

  void (*others[1])() = {&second_routine};
  // Only the slot changes, so p now leads to others while list still lies over callbacks.
  p.put_at(nm_from_pointer<NM_ROUTINE_POINTER>(others), 0);
  EXPECT_EQ(slots[0], others);
  EXPECT_EQ(p.item().item().c_pointer, reinterpret_cast<void*>(&second_routine));

  void (***levels[1])() = {slots};
  auto up = nm_from_pointer<NM_POINTER_POINTER<NM_ROUTINE_POINTER>>(levels);
  NM_POINTER_POINTER<NM_ROUTINE> down = up.item_at(0);
  EXPECT_EQ(down.c_pointer, static_cast<void*>(slots));
  EXPECT_EQ(down.item().item().c_pointer, reinterpret_cast<void*>(&second_routine));
  // Writes the address that is already there, which checks that a pointer to pointers over
  // routines is accepted as an element at this level.
  up.put_at(nm_from_pointer<NM_POINTER_POINTER<NM_ROUTINE>>(slots), 0);
  EXPECT_EQ(levels[0], slots);

  void (****top[1])() = {levels};
  auto fourth = nm_from_pointer<NM_POINTER_POINTER<NM_POINTER_POINTER<NM_ROUTINE>>>(top);
  EXPECT_EQ(fourth.item().item().item().item().c_pointer, reinterpret_cast<void*>(&second_routine));
}

// item_at creates an object from the stored id and then checks that it is of the class its return
// type promises. With another pointer class's id the check fails, even though the slot holds a
// null address.
TEST(PointerPointer, ElementClassThatIsNotThePointerClassFailsTheCheck) {
  void* slot = nullptr;
  auto p = nm_from_pointer<NM_POINTER_POINTER<SD_ADDRINFO>>(&slot);
  p.element_type_id = NM_INTEGER_8_POINTER::static_type().id;
  EXPECT_THROW(p.item_at(0), NM_CHECK_VIOLATION);
}

// A pointer and an array over the same element type count as one family, so they are equal at the
// same address. Another element type makes them unequal, and comparing with null answers false
// instead of raising.
TEST(PointerPointer, EqualityNeedsTheSameElementFamily) {
  void* slots[1] = {};
  auto a = nm_from_pointer<NM_POINTER_POINTER<SD_ADDRINFO>>(slots);
  auto b = nm_from_pointer<NM_POINTER_ARRAY<SD_ADDRINFO>>(slots);
  EXPECT_TRUE(a.is_equal(b));
  EXPECT_FALSE(a.is_equal(nm_from_pointer<NM_POINTER_POINTER<PD_MONGO_REPLY>>(slots)));
  EXPECT_FALSE(a.is_equal(nullptr));
}

// An array as element has no size of its own here, so whatever needs one fails the check. That
// includes count and even the difference of a pointer with itself, where the addresses alone would
// give 0. Creating the pointer and reading its address or extent still work.
TEST(ArrayPointer, CreatesButRefusesEveryElementOperation) {
  int32_t words[2] = {};
  auto p = nm_from_pointer<NM_ARRAY_POINTER<int32_t>>(words);
  EXPECT_EQ(p.c_pointer, words);
  EXPECT_EQ(p.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_THROW(p.element_size(), NM_CHECK_VIOLATION);
  EXPECT_THROW(p.item_at(0), NM_CHECK_VIOLATION);
  EXPECT_THROW(p.put_at(p, 0), NM_CHECK_VIOLATION);
  EXPECT_THROW(p.plus(1), NM_CHECK_VIOLATION);
  EXPECT_THROW(p.count(), NM_CHECK_VIOLATION);
  EXPECT_THROW(p.difference(p), NM_CHECK_VIOLATION);
}

}  // namespace
