/*
 * Exercises arrays of one dimension, which either own a zero-filled block or view memory that
 * belongs to someone else. is_allocated_memory tells the two apart, and the extent is held both in
 * elements and in bytes, or as unknown when the array came from a bare pointer. The tests follow
 * an array from creation through comparison, duplication and move. Duplicating gives a second
 * block, while moving hands over the first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "memory/nm_memory.h"

namespace {

constexpr int32_t UNKNOWN = NM_POINTER_BASE::UNKNOWN_EXTENT;

TEST(Array, MakeAllocatesZeroFilledOwnedElements) {
  auto a = nm_new_array<NM_INTEGER_32_ARRAY>({5});
  EXPECT_EQ(a.total_count, 5);
  EXPECT_EQ(a.byte_count, 20);
  EXPECT_EQ(a.count(), 5);
  EXPECT_TRUE(a.is_allocated_memory);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(a.item_at(i), 0);

  auto empty = nm_new_array<NM_INTEGER_32_ARRAY>({0});
  EXPECT_EQ(empty.total_count, 0);
  EXPECT_EQ(empty.byte_count, 0);

  // A plain array takes the first dimension and ignores the rest: 3 elements of 2 bytes, not 12
  // elements.
  auto first_only = nm_new_array<NM_INTEGER_16_ARRAY>({3, 4});
  EXPECT_EQ(first_only.total_count, 3);
  EXPECT_EQ(first_only.byte_count, 6);
}

TEST(Array, ViewWritesThroughToForeignMemory) {
  char block[256] = {};
  {
    auto view = nm_array_view<NM_INTEGER_8_ARRAY>(block, {256});
    EXPECT_EQ(view.total_count, 256);
    EXPECT_EQ(view.byte_count, 256);
    EXPECT_FALSE(view.is_allocated_memory);
    view.put_at('x', 7);
  }  // destroying the view leaves the memory alone
  EXPECT_EQ(block[7], 'x');
}

TEST(Array, FromPointerHasUnknownExtent) {
  int16_t block[2];
  auto a = nm_from_pointer<NM_INTEGER_16_ARRAY>(block);
  EXPECT_EQ(a.total_count, UNKNOWN);
  EXPECT_EQ(a.byte_count, UNKNOWN);
  EXPECT_EQ(a.count(), 1073741823);
  EXPECT_FALSE(a.is_allocated_memory);
}

TEST(Array, FromValuesKeepsTheirOrder) {
  auto a = nm_array_of<NM_INTEGER_32_ARRAY>({7, 8, 9});
  EXPECT_EQ(a.total_count, 3);
  EXPECT_EQ(a.item_at(0), 7);
  EXPECT_EQ(a.item_at(1), 8);
  EXPECT_EQ(a.item_at(2), 9);
  EXPECT_TRUE(a.is_allocated_memory);
}

TEST(Array, RefusesPointerOnlyConstructions) {
  auto a = nm_new_array<NM_REAL_64_ARRAY>({2});
  void* before = a.c_pointer;
  // Both attempts must fail with the same message, so one try block serves the two.
  for (auto attempt : {0, 1}) {
    try {
      if (attempt == 0)
        a.make_from_pointer_and_count(nullptr, 3);
      else
        a.make_from_other(nm_null<NM_REAL_64_POINTER>());
      // FAIL records the failure and returns from the test without throwing, so the handler below
      // cannot swallow it.
      FAIL() << "no exception";
    } catch (const NM_EXCEPTION& e) {
      EXPECT_EQ(e.message(), "Not possible for arrays.");
    }
  }
  EXPECT_THROW(a.make_from_other(nullptr), NM_EXCEPTION);  // refused whatever the argument
  // The refused calls left the array with its old block and length.
  EXPECT_EQ(a.c_pointer, before);
  EXPECT_EQ(a.total_count, 2);
}

TEST(Array, EqualityComparesContentsOfSameCountArrays) {
  auto a = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3, 4});
  auto b = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3, 4});
  EXPECT_NE(a.c_pointer, b.c_pointer);
  EXPECT_TRUE(a.is_same_memory(b));
  EXPECT_TRUE(a.is_equal(b));
  b.put_at(9, 3);
  EXPECT_FALSE(a.is_same_memory(b));
  EXPECT_FALSE(a.is_equal(b));

  auto longer = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3, 4, 5});
  EXPECT_FALSE(a.is_equal(longer));

  int8_t same_bytes[4] = {1, 2, 3, 4};
  EXPECT_FALSE(a.is_equal(nm_from_pointer<NM_INTEGER_8_POINTER>(same_bytes)));  // not an array
  EXPECT_TRUE(a.is_equal(nm_from_pointer<NM_INTEGER_8_POINTER>(a.c_pointer)));  // same address

  // Same bytes and same count, but another element type, which is enough to make the contents
  // count as different.
  auto other_type = nm_array_of<NM_NATURAL_8_ARRAY>({1, 2, 3, 4});
  EXPECT_FALSE(a.is_same_memory(other_type));
  EXPECT_FALSE(a.is_equal(nullptr));
  EXPECT_THROW(a.is_same_memory(nullptr), NM_VOID_TARGET);
}

TEST(Array, UnknownExtentArraysAreNotComparedByContent) {
  // The bytes are equal but the addresses differ. Without a known extent there is no length to
  // compare over, so the same address is what makes two such arrays equal.
  int8_t x[1] = {1}, y[1] = {1};
  auto a = nm_from_pointer<NM_INTEGER_8_ARRAY>(x);
  auto b = nm_from_pointer<NM_INTEGER_8_ARRAY>(y);
  EXPECT_FALSE(a.is_same_memory(b));
  EXPECT_TRUE(a.is_same_memory(nm_from_pointer<NM_INTEGER_8_ARRAY>(x)));
}

TEST(Array, DuplicateOwnsAnIndependentBlock) {
  auto a = nm_array_of<NM_INTEGER_32_ARRAY>({10, 20, 30});
  NM_INTEGER_32_ARRAY d = a;  // the duplication
  EXPECT_NE(d.c_pointer, a.c_pointer);
  EXPECT_TRUE(d.is_allocated_memory);
  EXPECT_EQ(d.total_count, 3);
  EXPECT_TRUE(d.is_equal(a));
  d.put_at(99, 1);
  EXPECT_EQ(a.item_at(1), 20);

  char foreign[3] = {1, 2, 3};
  auto view = nm_array_view<NM_INTEGER_8_ARRAY>(foreign, {3});
  NM_INTEGER_8_ARRAY owned = view;  // a duplicate of a view owns its copy
  EXPECT_TRUE(owned.is_allocated_memory);
  EXPECT_NE(owned.c_pointer, view.c_pointer);
  EXPECT_EQ(owned.item_at(2), 3);

  EXPECT_THROW(owned.copy(nullptr), NM_VOID_TARGET);
  // The source's extent is unknown, so there is no number of bytes to copy and the call is
  // refused.
  EXPECT_THROW(owned.copy(nm_from_pointer<NM_INTEGER_8_ARRAY>(foreign)), NM_CHECK_VIOLATION);
}

TEST(Array, MoveTransfersOwnership) {
  auto a = nm_new_array<NM_INTEGER_8_ARRAY>({4});
  void* block = a.c_pointer;
  NM_INTEGER_8_ARRAY b = std::move(a);
  EXPECT_EQ(b.c_pointer, block);
  EXPECT_TRUE(b.is_allocated_memory);
  // Ownership has to leave the source, or both destructors would free the same block.
  EXPECT_FALSE(a.is_allocated_memory);  // NOLINT(bugprone-use-after-move): the moved-from state
}

TEST(Array, RealNinetySixElementsAreTwelveRawBytes) {
  auto a = nm_new_array<NM_REAL_96_ARRAY>({2});
  EXPECT_EQ(a.byte_count, 24);
  long double x = 1.5L;
  REAL_96 v;
  // Twelve bytes are copied, of which the x87 extended value fills ten; bytes 10 and 11 are
  // padding. One of them is marked next, to show that elements are stored as raw bytes and not
  // converted through a floating-point load.
  std::memcpy(v.value_address(), &x, 12);
  static_cast<uint8_t*>(v.value_address())[11] = 0xAB;  // padding travels along
  a.put_at(v, 1);
  REAL_96 back = a.item_at(1);
  EXPECT_EQ(std::memcmp(back.value_address(), v.value_address(), 12), 0);
  // Element 1 begins at byte 12, so its last padding byte is byte 23 of the block.
  EXPECT_EQ(static_cast<uint8_t*>(a.c_pointer)[12 + 11], 0xAB);
  EXPECT_TRUE(back.is_equal(v));
}

}  // namespace
