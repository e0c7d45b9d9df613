// Structure objects and structure arrays free the block they took exactly once; objects over an
// address, blank objects, views, element objects and pointers never free. This executable counts every block the structure
// classes take and release (counted_blocks.h).
#include <gtest/gtest.h>

#include <cstring>

#include "counted_blocks.h"
#include "pd_bson.h"
#include "pd_bson_oid_t.h"
#include "pd_mongo_cursor.h"
#include "pd_mongo_header.h"
#include "sd_addrinfo.h"

namespace {

class StructureOwnership : public COUNTED_BLOCKS {
 protected:
  void SetUp() override {
    // Registrations and caches are made before recording: they live for the run.
    NM_CLASS_POINTER<PD_BSON>().make_null();
    NM_CLASS_POINTER<PD_MONGO_CURSOR>().make_null();
    NM_POINTER_POINTER<SD_ADDRINFO>().make_null();
    COUNTED_BLOCKS::SetUp();
  }
};

TEST_F(StructureOwnership, DefaultCreatedObjectFreesItsBlockOnceAndBorrowersNever) {
  void* block;
  {
    PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
    block = cursor.internal_c_pointer;
    {
      PD_MONGO_CURSOR over = nm_from_pointer<PD_MONGO_CURSOR>(block);
      PD_BSON& current = cursor.current2();
      NM_INTEGER_32_ARRAY& stack = current.stack();
      NM_CLASS_POINTER<PD_MONGO_CURSOR> self = cursor.as_class_pointer();
      (void)over;
      (void)stack;
      (void)self;
    }
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(StructureOwnership, DuplicateAndSourceEachFreeTheirOwnBlockOnce) {
  void* source_block;
  void* copy_block;
  void* assigned_block;
  {
    PD_BSON source = nm_new_struct<PD_BSON>();
    PD_BSON copy = source;
    PD_BSON assigned = nm_new_struct<PD_BSON>();
    void* replaced = assigned.internal_c_pointer;
    assigned = source;
    EXPECT_EQ(times_freed(replaced), 1);  // assignment releases the block it replaces
    source_block = source.internal_c_pointer;
    copy_block = copy.internal_c_pointer;
    assigned_block = assigned.internal_c_pointer;
  }
  EXPECT_EQ(times_freed(source_block), 1);
  EXPECT_EQ(times_freed(copy_block), 1);
  EXPECT_EQ(times_freed(assigned_block), 1);
}

TEST_F(StructureOwnership, EnsuredBlockIsOwnedAndMovedBlockFreedOnceByItsLastOwner) {
  void* block;
  {
    PD_MONGO_HEADER blank;
    block = blank.ensured_c_pointer();
    PD_MONGO_HEADER moved = std::move(blank);
    EXPECT_EQ(moved.internal_c_pointer, block);
  }
  EXPECT_EQ(blocks_taken(), 1);
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(StructureOwnership, ExplicitDisposeIsNotRepeatedByTheDestructor) {
  void* block;
  {
    PD_BSON record = nm_new_struct<PD_BSON>();
    block = record.internal_c_pointer;
    record.dispose();
    EXPECT_EQ(times_freed(block), 1);
    EXPECT_FALSE(record.is_allocated_memory);
  }
  EXPECT_EQ(times_freed(block), 1);
}

// An owning object made over another address gives its block up without freeing it (views,
// elements and pointers made over it may still be in use) and frees it once with its own
// release; the borrowed memory is never freed.
TEST_F(StructureOwnership, BorrowingAfterOwningFreesTheOwnBlockOnceAtTheEnd) {
  char foreign[16];
  void* block;
  {
    PD_MONGO_HEADER header = nm_new_struct<PD_MONGO_HEADER>();
    block = header.internal_c_pointer;
    header.make_from_pointer(foreign);
    EXPECT_EQ(times_freed(block), 0);
    header.make_from_pointer(nullptr);
    EXPECT_EQ(header.ensured_c_pointer(), header.internal_c_pointer);  // a second owned block
    header.make_from_pointer(foreign);
  }
  EXPECT_EQ(times_freed(block), 1);
  EXPECT_EQ(blocks_taken(), 2);
  EXPECT_EQ(times_freed(foreign), -1);
}

// struct_copy onto an object that owns a block keeps the old block until the object's release
// (the copy may read from it), then frees each block once.
TEST_F(StructureOwnership, CopyOntoAnOwningObjectFreesBothBlocksOnce) {
  void* first;
  void* second;
  {
    PD_MONGO_HEADER header = nm_new_struct<PD_MONGO_HEADER>();
    first = header.internal_c_pointer;
    std::memset(first, 0x5A, PD_MONGO_HEADER::C_SIZE);
    header.struct_copy(header);
    second = header.internal_c_pointer;
    EXPECT_NE(second, first);
    EXPECT_EQ(static_cast<unsigned char*>(second)[15], 0x5A);
    EXPECT_EQ(times_freed(first), 0);
  }
  EXPECT_EQ(times_freed(first), 1);
  EXPECT_EQ(times_freed(second), 1);
}

// Assignment frees the block it replaces once, after the copy: also when the source lies over
// that very block.
TEST_F(StructureOwnership, AssignmentFromItsOwnBlockFreesTheOldBlockOnceAfterTheCopy) {
  void* old_block;
  void* new_block;
  {
    PD_MONGO_HEADER header = nm_new_struct<PD_MONGO_HEADER>();
    old_block = header.internal_c_pointer;
    std::memset(old_block, 0x33, PD_MONGO_HEADER::C_SIZE);
    const PD_MONGO_HEADER over = nm_from_pointer<PD_MONGO_HEADER>(old_block);
    header = over;
    new_block = header.internal_c_pointer;
    EXPECT_EQ(times_freed(old_block), 1);
    EXPECT_EQ(static_cast<unsigned char*>(new_block)[0], 0x33);
  }
  EXPECT_EQ(times_freed(new_block), 1);
}

// Moved from a temporary that lies over its own block, an owner keeps that block readable
// until its release, then frees it once.
TEST_F(StructureOwnership, MoveFromABorrowerOverItsOwnBlockKeepsTheBlockUntilTheEnd) {
  void* block;
  {
    PD_MONGO_HEADER header = nm_new_struct<PD_MONGO_HEADER>();
    block = header.internal_c_pointer;
    header = nm_from_pointer<PD_MONGO_HEADER>(block);
    EXPECT_EQ(header.internal_c_pointer, block);
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(StructureOwnership, StructureArrayFreesOnceAndItsElementsNever) {
  void* block;
  {
    auto array = nm_new_array<NM_CLASS_ARRAY<PD_BSON>>({2});
    block = array.c_pointer;
    {
      PD_BSON element = array.item_at(1);
      NM_CLASS_POINTER<PD_BSON> next = array.plus(1);
      PD_BSON through = next.item();
      (void)element;
      (void)through;
    }
    EXPECT_EQ(blocks_taken(), 1);  // element reads and plus take no block
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

// A one-element local array over storage of its own: the array make gives (zero-filled, one
// element of the C size, its element objects over it), with no block taken or freed.
TEST_F(StructureOwnership, LocalArrayTakesNoBlock) {
  {
    NM_LOCAL_ARRAY<NM_CLASS_ARRAY<PD_BSON_OID_T>> local;
    NM_CLASS_ARRAY<PD_BSON_OID_T>& oid = local.array();
    EXPECT_FALSE(oid.is_allocated_memory);
    EXPECT_EQ(oid.total_count, 1);
    EXPECT_EQ(oid.element_size(), PD_BSON_OID_T::C_SIZE);
    EXPECT_EQ(oid.byte_count, PD_BSON_OID_T::C_SIZE);
    const auto* start = reinterpret_cast<const unsigned char*>(&local);
    EXPECT_GE(static_cast<const unsigned char*>(oid.c_pointer), start);
    EXPECT_LT(static_cast<const unsigned char*>(oid.c_pointer), start + sizeof local);
    PD_BSON_OID_T id = oid.item_at(0);
    EXPECT_EQ(id.internal_c_pointer, oid.c_pointer);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(id.ints().item_at(i), 0) << i;
    id.ints().put_at(0x01020304, 2);
    EXPECT_EQ(oid.item_at(0).bytes().item_at(8), 4);

    NM_LOCAL_ARRAY<NM_INTEGER_32_ARRAY, 3> numbers;
    EXPECT_EQ(numbers.array().total_count, 3);
    numbers.array().put_at(-1, 2);
    EXPECT_EQ(numbers.array().item_at(2), -1);
    EXPECT_EQ(numbers.array().item_at(0), 0);
  }
  EXPECT_EQ(blocks_taken(), 0);
}

TEST_F(StructureOwnership, PointerArrayFreesItsSlotsButNotWhatTheyPointTo) {
  void* slots;
  void* record_block;
  {
    PD_BSON record = nm_new_struct<PD_BSON>();
    record_block = record.internal_c_pointer;
    auto array = nm_new_array<NM_POINTER_ARRAY<SD_ADDRINFO>>({1});
    slots = array.c_pointer;
    array.put_at(record.as_class_pointer(), 0);
    { auto element = array.item_at(0); }
    EXPECT_EQ(times_freed(record_block), 0);
  }
  EXPECT_EQ(times_freed(slots), 1);
  EXPECT_EQ(times_freed(record_block), 1);  // by the record itself
}

}  // namespace
