// Structure objects and structure arrays free the block they took exactly once; objects over an
// address, blank objects, views, element objects and pointers never free. This executable counts
// every block the structure classes take and release (counted_blocks.h).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bson/pd_bson.h"
#include "bson/pd_bson_oid_t.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_header.h"
#include "system/sd_addrinfo.h"
#include "tests/support/counted_blocks.h"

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
    void* kept = assigned.internal_c_pointer;
    assigned = source;
    EXPECT_EQ(assigned.internal_c_pointer, kept);  // assignment writes into the block it has
    EXPECT_EQ(times_freed(kept), 0);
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

// Assignment from an object over the target's own block keeps the block and its bytes, and the
// block is freed once, at the end.
TEST_F(StructureOwnership, AssignmentFromItsOwnBlockKeepsTheBlockAndFreesItOnceAtTheEnd) {
  void* block;
  {
    PD_MONGO_HEADER header = nm_new_struct<PD_MONGO_HEADER>();
    block = header.internal_c_pointer;
    std::memset(block, 0x33, PD_MONGO_HEADER::C_SIZE);
    const PD_MONGO_HEADER over = nm_from_pointer<PD_MONGO_HEADER>(block);
    header = over;
    EXPECT_EQ(header.internal_c_pointer, block);
    EXPECT_EQ(times_freed(block), 0);
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0x33);
  }
  EXPECT_EQ(times_freed(block), 1);
  EXPECT_EQ(blocks_taken(), 1);
}

// The C caller's view of `s = t`: an address taken before it (`p = &s`, `q = s.as_class_pointer()`)
// stays valid and reads the new bytes, for every source: an object over s's own block (s = *p),
// another record, a record moved from. Nothing of s is freed before its release; a moved-from
// record gives its block up, freed at its own release.
TEST_F(StructureOwnership, AssignmentKeepsAddressesTakenBeforeItValid) {
  enum class SOURCE { ITSELF_THROUGH_P, OTHER, MOVED_OTHER };
  for (SOURCE source : {SOURCE::ITSELF_THROUGH_P, SOURCE::OTHER, SOURCE::MOVED_OTHER}) {
    SCOPED_TRACE(static_cast<int>(source));
    void* s_block;
    void* t_block;
    {
      alignas(4) unsigned char bytes[32];
      for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i);
      PD_MONGO_HEADER s = nm_new_struct<PD_MONGO_HEADER>();
      s_block = s.internal_c_pointer;
      std::memcpy(s_block, bytes, PD_MONGO_HEADER::C_SIZE);
      PD_MONGO_HEADER t = nm_new_struct<PD_MONGO_HEADER>();
      t_block = t.internal_c_pointer;
      std::memcpy(t_block, bytes + 16, PD_MONGO_HEADER::C_SIZE);
      NM_CLASS_POINTER<PD_MONGO_HEADER> q = s.as_class_pointer();
      int32_t expected_id;
      switch (source) {
        case SOURCE::ITSELF_THROUGH_P: {
          PD_MONGO_HEADER over = q.item();
          s = over;
          std::memcpy(&expected_id, bytes + 4, 4);
          break;
        }
        case SOURCE::OTHER:
          s = t;
          std::memcpy(&expected_id, bytes + 16 + 4, 4);
          break;
        case SOURCE::MOVED_OTHER:
          s = std::move(t);
          std::memcpy(&expected_id, bytes + 16 + 4, 4);
          EXPECT_EQ(t.internal_c_pointer, nullptr);
          EXPECT_FALSE(t.is_allocated_memory);
          break;
      }
      EXPECT_EQ(s.internal_c_pointer, s_block);
      EXPECT_EQ(q.item().id(), expected_id);  // p->id after the assignment
      EXPECT_EQ(times_freed(s_block), 0);
      EXPECT_EQ(times_freed(t_block), 0);
    }
    EXPECT_EQ(times_freed(s_block), 1);
    EXPECT_EQ(times_freed(t_block), 1);
    EXPECT_EQ(blocks_taken(), 2);
    SetUp();
  }
}

// A moved-from owner holds no block, and the views it handed out view nothing; the block is
// freed once, by its new owner.
TEST_F(StructureOwnership, MovedFromOwnerHoldsNoBlockAndItsViewsViewNothing) {
  for (bool by_assignment : {false, true}) {
    SCOPED_TRACE(by_assignment);
    PD_BSON source = nm_new_struct<PD_BSON>();
    void* block = source.internal_c_pointer;
    NM_INTEGER_32_ARRAY& stack = source.stack();
    {
      PD_BSON target;
      if (by_assignment) {
        target = std::move(source);
      } else {
        PD_BSON constructed = std::move(source);
        target = std::move(constructed);
      }
      EXPECT_EQ(target.internal_c_pointer, block);
      EXPECT_TRUE(target.is_allocated_memory);
    }
    EXPECT_EQ(times_freed(block), 1);
    EXPECT_EQ(source.internal_c_pointer, nullptr);
    EXPECT_FALSE(source.is_allocated_memory);
    EXPECT_TRUE(stack.is_null());
    EXPECT_EQ(source.ensured_c_pointer(), source.internal_c_pointer);  // a block of its own again
    EXPECT_EQ(stack.c_pointer, nm_offset(source.internal_c_pointer, PD_BSON::STACK_OFFSET));
  }
}

// The C `cursor->current2 = doc`: assignment through the view writes doc's bytes into the
// viewed field of the cursor's block and takes no block, also from a moved record and from a
// record over part of the field itself.
TEST_F(StructureOwnership, AssignmentThroughAViewWritesIntoTheViewedField) {
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  auto* block = static_cast<unsigned char*>(cursor.internal_c_pointer);
  std::memset(block, 0, PD_MONGO_CURSOR::C_SIZE);
  unsigned char* field = block + PD_MONGO_CURSOR::CURRENT2_OFFSET;
  PD_BSON& current = cursor.current2();
  PD_BSON doc = nm_new_struct<PD_BSON>();
  std::memset(doc.internal_c_pointer, 0x5A, PD_BSON::C_SIZE);
  const int taken = blocks_taken();

  cursor.current2() = doc;
  EXPECT_EQ(current.internal_c_pointer, field);
  EXPECT_FALSE(current.is_allocated_memory);
  EXPECT_EQ(field[0], 0x5A);
  EXPECT_EQ(field[PD_BSON::C_SIZE - 1], 0x5A);
  EXPECT_EQ(field[PD_BSON::C_SIZE], 0);  // the next field is untouched
  EXPECT_EQ(block[PD_MONGO_CURSOR::CURRENT2_OFFSET - 1], 0);

  std::memset(doc.internal_c_pointer, 0x21, PD_BSON::C_SIZE);
  current = std::move(doc);
  EXPECT_EQ(field[7], 0x21);
  EXPECT_EQ(current.internal_c_pointer, field);

  for (int i = 0; i < PD_BSON::C_SIZE; ++i) field[i] = static_cast<unsigned char>(i);
  current = nm_from_pointer<PD_BSON>(field + 4);  // over the field itself, shifted
  EXPECT_EQ(field[0], 4);
  EXPECT_EQ(field[PD_BSON::C_SIZE - 5], PD_BSON::C_SIZE - 1);
  EXPECT_EQ(current.internal_c_pointer, field);
  EXPECT_EQ(blocks_taken(), taken);
}

// dispose on an object that lies over a block it gave up: the block is freed once and nothing
// of the object (its address, its views) still lies over it.
TEST_F(StructureOwnership, DisposeOverItsOwnGivenUpBlockLeavesNothingOverFreedMemory) {
  PD_BSON record = nm_new_struct<PD_BSON>();
  void* block = record.internal_c_pointer;
  NM_INTEGER_32_ARRAY& stack = record.stack();
  record.make_from_pointer(block);
  EXPECT_FALSE(record.is_allocated_memory);
  record.dispose();
  EXPECT_EQ(times_freed(block), 1);
  EXPECT_EQ(record.internal_c_pointer, nullptr);
  EXPECT_TRUE(stack.is_null());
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

// C's assignment for every kind of target: constructing an object from an element or a
// pointee binds it to that storage; every assignment, copy or move, writes the source's bytes
// into the storage the target designates (its own block, the memory an element object, a
// borrower or a field view lies over) and never re-seats the target; an object that designates
// nothing first gets a block of its own; a view over nothing is null.
TEST_F(StructureOwnership, AssignmentWritesIntoWhatTheTargetDesignates) {
  struct ROW {
    const char* name;
    std::function<void()> run;
  };
  const ROW rows[] = {
      {"s = *q, q at another record t: s keeps its block, &s shows t's bytes, t is apart",
       [] {
         PD_MONGO_HEADER s = nm_new_struct<PD_MONGO_HEADER>();
         PD_MONGO_HEADER t = nm_new_struct<PD_MONGO_HEADER>();
         s.set_id(1);
         t.set_id(2);
         const NM_CLASS_POINTER<PD_MONGO_HEADER> p = s.as_class_pointer();
         const NM_CLASS_POINTER<PD_MONGO_HEADER> q = t.as_class_pointer();
         s = q.item();
         EXPECT_EQ(s.internal_c_pointer, p.c_pointer);
         EXPECT_EQ(p.item().id(), 2);
         s.set_id(3);
         EXPECT_EQ(t.id(), 2);
         PD_MONGO_HEADER blank;  // designates nothing: gets a block of its own
         blank = q.item();
         EXPECT_TRUE(blank.is_allocated_memory);
         EXPECT_NE(blank.internal_c_pointer, t.internal_c_pointer);
         blank.set_id(4);
         EXPECT_EQ(t.id(), 2);
       }},
      {"s = *p with p == &s keeps s's block; a later s = t writes into it",
       [] {
         PD_MONGO_HEADER s = nm_new_struct<PD_MONGO_HEADER>();
         s.set_id(1);
         void* block = s.internal_c_pointer;
         const NM_CLASS_POINTER<PD_MONGO_HEADER> p = s.as_class_pointer();
         s = p.item();
         EXPECT_TRUE(s.is_allocated_memory);
         EXPECT_EQ(s.internal_c_pointer, block);
         EXPECT_EQ(s.id(), 1);
         PD_MONGO_HEADER t = nm_new_struct<PD_MONGO_HEADER>();
         t.set_id(2);
         s = t;
         EXPECT_EQ(s.internal_c_pointer, block);
         EXPECT_EQ(p.item().id(), 2);
       }},
      {"p[1] = p[0] stores into element 1, by move, by copy and from overlapping memory",
       [this] {
         auto array = nm_new_array<NM_CLASS_ARRAY<PD_MONGO_HEADER>>({3});
         const int taken = blocks_taken();
         PD_MONGO_HEADER zeroth = array.item_at(0);
         zeroth.set_len(1);
         zeroth.set_id(5);
         zeroth.set_response_to(6);
         zeroth.set_op(7);
         array.item_at(1) = array.item_at(0);
         EXPECT_EQ(array.item_at(1).id(), 5);
         const PD_MONGO_HEADER first = array.item_at(0);
         array.item_at(2) = first;
         EXPECT_EQ(array.item_at(2).id(), 5);
         // Bytes 12 to 27: element 0's op, then element 1's first 12 bytes (1, 5, 6).
         array.item_at(1) = nm_from_pointer<PD_MONGO_HEADER>(nm_offset(array.c_pointer, 12));
         const PD_MONGO_HEADER second = array.item_at(1);
         EXPECT_EQ(second.len(), 7);
         EXPECT_EQ(second.id(), 1);
         EXPECT_EQ(second.response_to(), 5);
         EXPECT_EQ(second.op(), 6);
         EXPECT_EQ(blocks_taken(), taken);
       }},
      {"a move into a field view leaves the moved-from owner without its block",
       [this] {
         void* doc_block;
         {
           PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
           std::memset(cursor.internal_c_pointer, 0, PD_MONGO_CURSOR::C_SIZE);
           PD_BSON doc = nm_new_struct<PD_BSON>();
           doc_block = doc.internal_c_pointer;
           std::memset(doc_block, 0x5A, PD_BSON::C_SIZE);
           cursor.current2() = std::move(doc);
           const auto* field = static_cast<unsigned char*>(cursor.internal_c_pointer) +
                               PD_MONGO_CURSOR::CURRENT2_OFFSET;
           EXPECT_EQ(field[PD_BSON::C_SIZE - 1], 0x5A);
           EXPECT_EQ(doc.internal_c_pointer, nullptr);
           EXPECT_FALSE(doc.is_allocated_memory);
           EXPECT_EQ(times_freed(doc_block), 0);  // given up: freed at doc's release
         }
         EXPECT_EQ(times_freed(doc_block), 1);
       }},
      {"views over nothing are null: after a move, after dispose, on an object without a block",
       [] {
         PD_BSON record = nm_new_struct<PD_BSON>();
         NM_INTEGER_32_ARRAY& stack = record.stack();
         PD_BSON moved = std::move(record);
         EXPECT_TRUE(stack.is_null());
         NM_INTEGER_32_ARRAY& kept = moved.stack();
         moved.dispose();
         EXPECT_TRUE(kept.is_null());
         PD_MONGO_CURSOR cursor;
         PD_BSON& current = cursor.current2();
         EXPECT_EQ(current.internal_c_pointer, nullptr);
         EXPECT_TRUE(current.stack().is_null());
       }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
  }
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
