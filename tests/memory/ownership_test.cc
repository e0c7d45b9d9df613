// Owning arrays free their block exactly once; views and pointers never free. This executable
// counts every block the memory model allocates and releases (counted_blocks.h).
#include <gtest/gtest.h>

#include <cstdint>

#include "counted_blocks.h"
#include "nm_memory.h"

namespace {

using Ownership = COUNTED_BLOCKS;

TEST_F(Ownership, OwningArrayFreesItsBlockOnceAndPointersNever) {
  uintptr_t block;
  {
    auto a = nm_new_array<NM_INTEGER_32_ARRAY>({4});
    block = reinterpret_cast<uintptr_t>(a.c_pointer);
    EXPECT_EQ(blocks_taken(), 1);
    {
      NM_INTEGER_32_POINTER p = a.plus(1);
      auto v = nm_cast<NM_VOID_POINTER>(a);
      auto view = nm_array_view<NM_INTEGER_32_ARRAY>(a.c_pointer, {4});
      (void)p;
      (void)v;
    }  // pointers and views gone: nothing freed
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(Ownership, DuplicateAndOriginalEachFreeTheirOwnBlockOnce) {
  uintptr_t first;
  uintptr_t second;
  {
    auto a = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3});
    NM_INTEGER_8_ARRAY d = a;
    first = reinterpret_cast<uintptr_t>(a.c_pointer);
    second = reinterpret_cast<uintptr_t>(d.c_pointer);
  }
  EXPECT_EQ(times_freed(first), 1);
  EXPECT_EQ(times_freed(second), 1);
}

TEST_F(Ownership, MovedArrayIsFreedOnceByItsLastOwner) {
  uintptr_t block;
  {
    NM_INTEGER_8_ARRAY kept;
    {
      auto a = nm_new_array<NM_INTEGER_8_ARRAY>({8});
      block = reinterpret_cast<uintptr_t>(a.c_pointer);
      kept = std::move(a);
    }
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(Ownership, AssignmentReleasesTheOldBlockAndDuplicatesTheNew) {
  auto a = nm_new_array<NM_INTEGER_8_ARRAY>({2});
  auto b = nm_new_array<NM_INTEGER_8_ARRAY>({3});
  uintptr_t old_block = reinterpret_cast<uintptr_t>(a.c_pointer);
  a = b;
  EXPECT_EQ(times_freed(old_block), 1);
  EXPECT_NE(a.c_pointer, b.c_pointer);
  EXPECT_EQ(a.total_count, 3);
}

}  // namespace
