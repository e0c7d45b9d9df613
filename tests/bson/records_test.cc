// The BSON records: sizes, field offsets, accessors, views and field lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "tests/support/captured_output.h"

namespace {

// Reads the raw record without going through its accessors, so a wrong offset in an accessor
// cannot hide itself. memcpy also works at an offset that is not aligned.
int32_t word_at(const void* record, int32_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(record) + offset, 4);
  return v;
}

TEST(Records, SizesAndAlignments) {
  EXPECT_EQ(nm_new_struct<PD_BSON>().c_struct_size(), 156);
  EXPECT_EQ(nm_new_struct<PD_BSON_ITERATOR>().c_struct_size(), 8);
  EXPECT_EQ(nm_new_struct<PD_BSON_OID_T>().c_struct_size(), 12);
  EXPECT_EQ(nm_new_struct<PD_BSON_TIMESTAMP_T>().c_struct_size(), 8);
  EXPECT_EQ(nm_new_struct<PD_BSON>().c_struct_alignment(), 4);
  EXPECT_EQ(nm_new_struct<PD_BSON_OID_T>().c_struct_alignment(), 1);
  EXPECT_TRUE(nm_new_struct<PD_BSON_OID_T>().structure_descriptor().is_union);
}

TEST(Records, DocumentAccessorsWriteTheirOffsets) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  // Clears the record so that the nonzero words checked below can only come from the setters.
  std::memset(document.internal_c_pointer, 0, PD_BSON::C_SIZE);
  char bytes[8];
  // The three pointer fields get different addresses (bytes, bytes + 4, bytes + 1), so a mix-up of
  // their offsets would show.
  document.set_buffer(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes));
  document.set_write_pos(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes + 4));
  document.set_capacity(8);
  document.set_finished(1);
  document.set_stack_depth(3);
  document.set_error_flags(PD_BSON::ERROR_KEY_DOLLAR);
  document.set_error_text(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes + 1));
  const void* record = document.internal_c_pointer;
  // The cast keeps the low 32 bits of the address, which is what the four-byte field is compared
  // with.
  EXPECT_EQ(word_at(record, 0), static_cast<int32_t>(reinterpret_cast<uintptr_t>(bytes)));
  EXPECT_EQ(word_at(record, 4), static_cast<int32_t>(reinterpret_cast<uintptr_t>(bytes + 4)));
  EXPECT_EQ(word_at(record, 8), 8);
  EXPECT_EQ(word_at(record, 12), 1);
  // The stack's 32 entries of 4 bytes start at 16, so the next field is at 16 + 128 = 144.
  EXPECT_EQ(word_at(record, 144), 3);
  EXPECT_EQ(word_at(record, 148), 8);
  EXPECT_EQ(word_at(record, 152), static_cast<int32_t>(reinterpret_cast<uintptr_t>(bytes + 1)));
  // Pointer fields read as new char pointers of unknown extent; the *_at forms read the same.
  EXPECT_EQ(document.buffer_pointer().c_pointer, bytes);
  // The record holds just an address, so the 8-byte size of the array is not known when the
  // pointer is read back.
  EXPECT_EQ(document.buffer_pointer().byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(PD_BSON::error_flags_at(record), 8);
  EXPECT_EQ(PD_BSON::write_pos_pointer_at(record).c_pointer, bytes + 4);
}

TEST(Records, StackViewIsKeptPerRecord) {
  PD_BSON first = nm_new_struct<PD_BSON>();
  PD_BSON second = nm_new_struct<PD_BSON>();
  // Held by reference because the next checks compare the addresses of the view objects, not their
  // contents.
  NM_INTEGER_32_ARRAY& stack = first.stack();
  EXPECT_EQ(&first.stack(), &stack);
  EXPECT_NE(&second.stack(), &stack);
  EXPECT_EQ(stack.c_pointer, static_cast<char*>(first.internal_c_pointer) + 16);
  EXPECT_EQ(second.stack().c_pointer, static_cast<char*>(second.internal_c_pointer) + 16);
  EXPECT_EQ(stack.total_count, 32);
  // The view does not own its memory: it points 16 bytes into the record, which must outlive it.
  EXPECT_FALSE(stack.is_allocated_memory);
}

TEST(Records, IteratorAndTimestampAccessors) {
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  char bytes[4];
  iterator.set_position(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes));
  iterator.set_first_pending(1);
  EXPECT_EQ(iterator.position_pointer().c_pointer, bytes);
  EXPECT_EQ(word_at(iterator.internal_c_pointer, 4), 1);

  PD_BSON_TIMESTAMP_T timestamp = nm_new_struct<PD_BSON_TIMESTAMP_T>();
  // Two different values show that i comes first and t second; equal ones would hide a swap.
  timestamp.set_i(7);
  timestamp.set_t(1600000000);
  EXPECT_EQ(word_at(timestamp.internal_c_pointer, 0), 7);
  EXPECT_EQ(word_at(timestamp.internal_c_pointer, 4), 1600000000);
  EXPECT_EQ(PD_BSON_TIMESTAMP_T::t_at(timestamp.internal_c_pointer), 1600000000);
}

TEST(Records, TimestampFieldLookup) {
  EXPECT_EQ(PD_BSON_TIMESTAMP_T::field_offset("i"), 0);
  EXPECT_EQ(PD_BSON_TIMESTAMP_T::field_offset("t"), 4);
  // Starts at 0, a valid offset, so the -1 checked at the end must come from the lookup.
  int32_t offset = 0;
  // "inc" begins with the name of the real field "i", so the lookup must compare whole names. The
  // lambda captures by reference to bring the result out while the error text is collected.
  EXPECT_EQ(captured_output([&] { offset = PD_BSON_TIMESTAMP_T::field_offset("inc"); }).err,
            "struct __anonstruct_bson_timestamp_t_13.inc not found\n");
  EXPECT_EQ(offset, -1);
}

}  // namespace
