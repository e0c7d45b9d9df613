// Structure pointers and arrays: element size from the shared size cache, element objects laid
// over the elements' memory, arithmetic and the array refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "bson/pd_bson.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_header.h"
#include "system/sd_addrinfo.h"
#include "system/sd_io_file.h"

namespace {

// The table is indexed by the structure's type id and is filled when a pointer over that structure
// is created. Pointer objects take their element size from it at creation.
TEST(StructSizeCache, FilledOnceAndReadByEveryLaterCreation) {
  int32_t id = nm_type<PD_BSON>().id;
  NM_CLASS_POINTER<PD_BSON> first;
  first.make_null();
  EXPECT_EQ(struct_size_cache()[id], 156);
  EXPECT_EQ(first.element_size(), 156);
  EXPECT_EQ(first.element_type_id, id);

  // A later creation takes the size from the table, not from a new instance of the class.
  struct_size_cache()[id] = 100;
  NM_CLASS_POINTER<PD_BSON> later;
  later.make_null();
  EXPECT_EQ(later.element_size(), 100);
  // The table is shared by the whole run, so the real size must go back or later pointers over
  // this class would step by 100 bytes.
  struct_size_cache()[id] = 156;
}

// The unknown extent is the largest 32-bit integer, and count simply divides it by the element
// size. The result is an upper bound and says nothing about how many elements exist.
TEST(ClassPointer, NullPointerOfUnknownExtent) {
  NM_CLASS_POINTER<PD_BSON> p = nm_null<NM_CLASS_POINTER<PD_BSON>>();
  EXPECT_TRUE(p.is_null());
  EXPECT_EQ(p.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(p.count(), 13765920);  // 2147483647 / 156
}

TEST(ClassPointer, CreationsSetExtentFromTheElementSize) {
  char block[3 * 148] = {};
  auto counted = nm_from_pointer_and_count<NM_CLASS_POINTER<SD_IO_FILE>>(block, 3);
  EXPECT_EQ(counted.byte_count, 3 * 148);
  EXPECT_EQ(counted.count(), 3);

  // A cast carries the extent over in bytes and the new element size divides it again: 296 bytes
  // become 296 / 148 = 2 elements.
  auto cast =
      nm_cast<NM_CLASS_POINTER<SD_IO_FILE>>(nm_from_pointer_and_count<NM_VOID_POINTER>(block, 296));
  EXPECT_EQ(cast.c_pointer, block);
  EXPECT_EQ(cast.count(), 2);
}

// A known extent follows the address: from 600 bytes, plus(1) leaves 400 and a count of 2, while
// minus(1) gives 800 and a count of 4. An unknown extent is a marker and must stay unchanged, or
// it would turn into a large but seemingly real size.
TEST(ClassPointer, PlusKeepsOrShrinksTheExtent) {
  char block[3 * 200] = {};
  auto unknown = nm_from_pointer<NM_CLASS_POINTER<PD_MONGO_CURSOR>>(block);
  NM_CLASS_POINTER<PD_MONGO_CURSOR> next = unknown.plus(1);
  EXPECT_EQ(next.c_pointer, block + 200);
  EXPECT_EQ(next.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(next.element_size(), 200);

  auto three = nm_from_pointer_and_count<NM_CLASS_POINTER<PD_MONGO_CURSOR>>(block, 3);
  EXPECT_EQ(three.plus(1).count(), 2);
  EXPECT_EQ(three.minus(1).count(), 4);
  EXPECT_EQ(three.plus(2).difference(three), 2);

  // Stepping past the last element is allowed and leaves an extent of 0.
  auto one = nm_new_array<NM_CLASS_ARRAY<PD_MONGO_CURSOR>>({1});
  NM_CLASS_POINTER<PD_MONGO_CURSOR> past = one.plus(1);  // a pointer, not an array
  EXPECT_EQ(past.count(), 0);
  EXPECT_EQ(past.c_pointer, nm_offset(one.c_pointer, 200));
  EXPECT_FALSE(past.is_array());
}

TEST(ClassArray, ElementsAreStructureObjectsOverTheZeroFilledBlock) {
  auto array = nm_new_array<NM_CLASS_ARRAY<PD_MONGO_HEADER>>({1});
  EXPECT_TRUE(array.is_allocated_memory);
  EXPECT_EQ(array.total_count, 1);
  EXPECT_EQ(array.byte_count, 16);

  // The element object borrows the array's memory, so it does not own a block, and a write through
  // it is seen by any element object made later over the same index.
  PD_MONGO_HEADER header = array.item_at(0);
  EXPECT_EQ(header.internal_c_pointer, array.c_pointer);
  EXPECT_FALSE(header.is_allocated_memory);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(header.internal_c_pointer, PD_MONGO_HEADER::OP_OFFSET),
            0);
  NM_INTEGER_32_POINTER::c_write(header.internal_c_pointer, PD_MONGO_HEADER::OP_OFFSET, 2004);
  EXPECT_EQ(
      NM_INTEGER_32_POINTER::c_read(array.item().internal_c_pointer, PD_MONGO_HEADER::OP_OFFSET),
      2004);
}

// Elements are 16 bytes, so storing at index 1 may touch bytes 16 to 31 of the 48 and must leave
// both neighbours zero.
TEST(ClassArray, PutCopiesExactlyOneElement) {
  auto array = nm_new_array<NM_CLASS_ARRAY<PD_MONGO_HEADER>>({3});
  PD_MONGO_HEADER value = nm_new_struct<PD_MONGO_HEADER>();
  std::memset(value.internal_c_pointer, 0xAB, 16);
  array.put_at(value, 1);

  const unsigned char* bytes = static_cast<const unsigned char*>(array.c_pointer);
  for (int k = 0; k < 48; ++k) EXPECT_EQ(bytes[k], k >= 16 && k < 32 ? 0xAB : 0) << k;

  // A value without a block is stored as zeros (its block is ensured first).
  PD_MONGO_HEADER blank;
  // Element 1 still holds 0xAB here, so the zero read back proves that the store wrote. The source
  // object also keeps the block it was given on the way.
  array.put_at(blank, 1);
  EXPECT_EQ(bytes[16], 0);
  EXPECT_TRUE(blank.is_allocated_memory);

  // A null object is refused, unlike an object that merely has no block yet.
  EXPECT_THROW(array.put_at(static_cast<PD_MONGO_HEADER*>(nullptr), 0), NM_VOID_TARGET);
}

// Two elements of 32 bytes give 64; the 5 does not multiply the size.
TEST(ClassArray, OnlyTheFirstDimensionCounts) {
  auto array = nm_new_array<NM_CLASS_ARRAY<SD_ADDRINFO>>({2, 5});
  EXPECT_EQ(array.total_count, 2);
  EXPECT_EQ(array.byte_count, 64);
}

TEST(ClassArray, OverForeignMemoryOrAnAddress) {
  char block[2 * 32] = {};
  // A view is told its count, so its extent is known although it does not own the memory. An array
  // made from a bare address has neither, and its total_count is the unknown marker too.
  auto view = nm_array_view<NM_CLASS_ARRAY<SD_ADDRINFO>>(block, {2});
  EXPECT_FALSE(view.is_allocated_memory);
  EXPECT_EQ(view.byte_count, 64);
  EXPECT_EQ(view.item_at(1).internal_c_pointer, block + 32);

  auto unknown = nm_from_pointer<NM_CLASS_ARRAY<SD_ADDRINFO>>(block);
  EXPECT_EQ(unknown.total_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(unknown.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
}

TEST(ClassArray, RefusesThePointerOnlyCreations) {
  char block[32] = {};
  NM_CLASS_ARRAY<SD_ADDRINFO> array;
  try {
    array.make_from_pointer_and_count(block, 1);
    // FAIL returns from the test, so reaching this line means that the refusal did not come.
    FAIL();
  } catch (const NM_EXCEPTION& e) {
    EXPECT_STREQ(e.what(), "Not possible for arrays.");
  }
  EXPECT_THROW(array.make_from_other(nm_from_pointer<NM_VOID_POINTER>(block)), NM_EXCEPTION);
}

// Copying an array copies its memory, whereas copying an element object read from it does not.
TEST(ClassArray, DuplicateHasItsOwnBlock) {
  auto array = nm_new_array<NM_CLASS_ARRAY<PD_MONGO_HEADER>>({2});
  // Byte 20 lies in element 1 (16 + 4), so finding it in the duplicate shows that more than the
  // first element was copied.
  NM_INTEGER_32_POINTER::c_write(array.c_pointer, 20, 7);
  NM_CLASS_ARRAY<PD_MONGO_HEADER> duplicate = array;
  EXPECT_NE(duplicate.c_pointer, array.c_pointer);
  EXPECT_TRUE(duplicate.is_allocated_memory);
  EXPECT_EQ(duplicate.element_size(), 16);
  EXPECT_TRUE(duplicate.is_equal(array));  // same count and bytes
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(duplicate.c_pointer, 20), 7);
}

TEST(ClassPointer, CreatedByTypeIdLikeEveryPointerClass) {
  char block[156] = {};
  // Maps the structure type to the id of its pointer class. The object is then created blank from
  // that id alone and must be given its address before use.
  int32_t id = NM_UTILITIES::effective_type_id(true, nm_type<PD_BSON>());
  std::unique_ptr<NM_POINTER_BASE> p = nm_new_blank_as<NM_POINTER_BASE>(id);
  p->make_from_pointer(block);
  EXPECT_EQ(p->element_size(), 156);
  EXPECT_EQ(p->generating_type().name, "NM_CLASS_POINTER [PD_BSON]");
  // The address and the element class both have to match, even though one side is known here just
  // through the base class.
  EXPECT_TRUE(p->is_equal(nm_from_pointer<NM_CLASS_POINTER<PD_BSON>>(block)));
  // Pointers over another structure class are not equal, even at the same address.
  EXPECT_FALSE(p->is_equal(nm_from_pointer<NM_CLASS_POINTER<PD_MONGO_HEADER>>(block)));
}

}  // namespace
