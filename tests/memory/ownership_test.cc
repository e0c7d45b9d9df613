// Owning arrays free their block exactly once; views and pointers never free. This executable
// counts every block the memory model allocates and releases (counted_blocks.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "memory/nm_memory.h"
#include "tests/memory/failure_message.h"
#include "tests/support/counted_blocks.h"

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

// a = view over a's own block: the copy is taken before the old block is freed (once), and a
// view starting at the block, moved onto its owner, leaves the block owned.
TEST_F(Ownership, AssignmentFromAViewOverItsOwnBlockKeepsTheBytesAndFreesOnce) {
  uintptr_t old_block;
  uintptr_t new_block;
  {
    auto a = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3});
    old_block = reinterpret_cast<uintptr_t>(a.c_pointer);
    const NM_INTEGER_8_ARRAY view = nm_array_view<NM_INTEGER_8_ARRAY>(a.c_pointer, {3});
    a = view;
    new_block = reinterpret_cast<uintptr_t>(a.c_pointer);
    EXPECT_EQ(times_freed(old_block), 1);
    EXPECT_NE(new_block, old_block);
    EXPECT_EQ(a.total_count, 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(a.item_at(i), i + 1) << i;

    a = nm_array_view<NM_INTEGER_8_ARRAY>(a.c_pointer, {2});
    EXPECT_TRUE(a.is_allocated_memory);
    EXPECT_EQ(a.total_count, 2);
    EXPECT_EQ(a.item_at(1), 2);
    EXPECT_EQ(times_freed(new_block), 0);

    // A view lying inside the block, not at its start, keeps it too; it is freed whole.
    a = nm_array_view<NM_INTEGER_8_ARRAY>(nm_offset(a.c_pointer, 1), {1});
    EXPECT_TRUE(a.is_allocated_memory);
    EXPECT_EQ(a.item_at(0), 2);
    EXPECT_EQ(times_freed(new_block), 0);
  }
  EXPECT_EQ(times_freed(new_block), 1);
}

// The failure an action raises: std::bad_alloc, an NM_EXCEPTION's message, or "no exception".
std::string failure_of(const std::function<void()>& action) {
  try {
    return message_of(action);
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  }
}

// An assignment, copy or allocating creation that cannot get its block (a calloc that answers
// null, a byte size beyond 32 bits) or cannot duplicate its source (unknown extent) leaves the
// target as it was, still owning its block, which is freed once at the end. The huge sources lie
// over a small buffer: the copy must fail before reading them.
TEST_F(Ownership, FailedCopyOrCreationLeavesTheArrayAsItWas) {
  using ARRAY = NM_INTEGER_64_ARRAY;
  int64_t small[2] = {7, 8};
  const auto huge = [&](int32_t n) { return nm_array_view<ARRAY>(small, {n}); };
  struct CASE {
    const char* name;
    bool calloc_fails;
    std::function<void(ARRAY&)> action;
    std::string failure;
  };
  const std::string no_memory = "std::bad_alloc";
  const std::vector<CASE> cases = {
      {"assignment", true,
       [&](ARRAY& a) {
         const ARRAY source = huge(2);
         a = source;
       },
       no_memory},
      {"assignment of a view inside itself", true,
       [](ARRAY& a) {
         const ARRAY inside = nm_array_view<ARRAY>(nm_offset(a.c_pointer, 8), {1});
         a = inside;
       },
       no_memory},
      {"assignment of 2^29 elements (2^32 bytes)", false,
       [&](ARRAY& a) {
         const ARRAY source = huge(1 << 29);
         a = source;
       },
       no_memory},
      {"assignment of unknown extent", false,
       [](ARRAY& a) {
         const ARRAY unknown = nm_from_pointer<ARRAY>(a.c_pointer);
         a = unknown;
       },
       "Assertion violated."},
      {"copy", true, [&](ARRAY& a) { a.copy(huge(2)); }, no_memory},
      {"copy of itself", true, [](ARRAY& a) { a.copy(a); }, no_memory},
      {"copy of a view inside itself", true,
       [](ARRAY& a) { a.copy(nm_array_view<ARRAY>(nm_offset(a.c_pointer, 8), {1})); }, no_memory},
      {"copy of 2^29 elements", false, [&](ARRAY& a) { a.copy(huge(1 << 29)); }, no_memory},
      {"copy of 2^31 - 16 elements", false, [&](ARRAY& a) { a.copy(huge(2147483632)); }, no_memory},
      {"make", true, [](ARRAY& a) { a.make({3}); }, no_memory},
      {"make of 2^29 elements", false, [](ARRAY& a) { a.make({1 << 29}); }, no_memory},
      {"make of a negative count", false, [](ARRAY& a) { a.make({-1}); }, no_memory},
      {"make_from_array", true,
       [](ARRAY& a) {
         a.make_from_array({1, 2, 3});
       },
       no_memory},
  };
  for (const CASE& test : cases) {
    SCOPED_TRACE(test.name);
    uintptr_t block;
    {
      auto a = nm_array_of<ARRAY>({4, 5});
      block = reinterpret_cast<uintptr_t>(a.c_pointer);
      if (test.calloc_fails) fail_next_calloc();
      EXPECT_EQ(failure_of([&] { test.action(a); }), test.failure);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a.c_pointer), block);
      EXPECT_TRUE(a.is_allocated_memory);
      EXPECT_EQ(a.total_count, 2);
      EXPECT_EQ(a.byte_count, 16);
      EXPECT_EQ(a.item_at(1), 5);
      EXPECT_EQ(times_freed(block), 0);
    }
    EXPECT_EQ(times_freed(block), 1);
  }
}

// The same for a multi-dimension array; a row handed out before stays over the old block.
TEST_F(Ownership, FailedCopyOrCreationLeavesTheMultiDimensionArrayAsItWas) {
  using TABLE = NM_ARRAY_ARRAY<int32_t>;
  int32_t small[3] = {7, 8, 9};
  const auto huge = [&](int32_t rows) {
    TABLE view;
    view.make_from_pointer_and_dimensions(small, {rows, 1});
    return view;
  };
  struct CASE {
    const char* name;
    bool calloc_fails;
    std::function<void(TABLE&)> action;
  };
  const std::vector<CASE> cases = {
      {"make", true,
       [](TABLE& t) {
         t.make({2, 2});
       }},
      {"make of 2^30 rows (2^32 bytes)", false,
       [](TABLE& t) {
         t.make({1073741824, 1});
       }},
      {"copy", true, [&](TABLE& t) { t.copy(huge(3)); }},
      {"copy of itself", true, [](TABLE& t) { t.copy(t); }},
      {"copy of a view inside itself", true,
       [](TABLE& t) {
         TABLE tail;
         tail.make_from_pointer_and_dimensions(nm_offset(t.c_pointer, 12), {1, 3});
         t.copy(tail);
       }},
      {"copy of 2^30 rows", false, [&](TABLE& t) { t.copy(huge(1073741824)); }},
      {"assignment", true,
       [&](TABLE& t) {
         const TABLE source = huge(3);
         t = source;
       }},
      {"assignment of 2^30 rows", false,
       [&](TABLE& t) {
         const TABLE source = huge(1073741824);
         t = source;
       }},
      {"make_from_rows of its own row", true, [](TABLE& t) { t.make_from_rows({&t.item_at(1)}); }},
  };
  for (const CASE& test : cases) {
    SCOPED_TRACE(test.name);
    uintptr_t block;
    {
      TABLE t;
      t.make({2, 3});
      t.item_at(1).put_at(5, 2);
      NM_INTEGER_32_ARRAY* row = &t.item_at(1);
      block = reinterpret_cast<uintptr_t>(t.c_pointer);
      if (test.calloc_fails) fail_next_calloc();
      EXPECT_EQ(failure_of([&] { test.action(t); }), "std::bad_alloc");
      EXPECT_EQ(reinterpret_cast<uintptr_t>(t.c_pointer), block);
      EXPECT_TRUE(t.is_allocated_memory);
      EXPECT_EQ(t.total_count, 6);
      EXPECT_EQ(t.row_count(), 2);
      EXPECT_EQ(&t.item_at(1), row);
      EXPECT_EQ(row->c_pointer, nm_offset(t.c_pointer, 12));
      EXPECT_EQ(row->total_count, 3);
      EXPECT_EQ(row->item_at(2), 5);
      EXPECT_EQ(times_freed(block), 0);
    }
    EXPECT_EQ(times_freed(block), 1);
  }
}

// copy (and make) onto an array that owns a block gives that block up: it stays readable (the
// copy may read from it: a.copy(a), a.copy(a view over a)) and is freed once, at the array's
// release, also after the array was moved on.
TEST_F(Ownership, CopyOntoAnOwningArrayFreesTheOldBlockOnceAtTheRelease) {
  enum class SOURCE { ITSELF, VIEW_OF_ITSELF, VIEW_INSIDE_ITSELF, OTHER, REMADE };
  for (SOURCE source : {SOURCE::ITSELF, SOURCE::VIEW_OF_ITSELF, SOURCE::VIEW_INSIDE_ITSELF,
                        SOURCE::OTHER, SOURCE::REMADE}) {
    SCOPED_TRACE(static_cast<int>(source));
    const auto other = nm_array_of<NM_INTEGER_8_ARRAY>({7, 8});
    uintptr_t old_block;
    uintptr_t new_block;
    {
      NM_INTEGER_8_ARRAY moved;
      {
        auto a = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2});
        old_block = reinterpret_cast<uintptr_t>(a.c_pointer);
        const auto view = nm_array_view<NM_INTEGER_8_ARRAY>(a.c_pointer, {2});
        switch (source) {
          case SOURCE::ITSELF:
            a.copy(a);
            break;
          case SOURCE::VIEW_OF_ITSELF:
            a.copy(view);
            break;
          case SOURCE::VIEW_INSIDE_ITSELF:
            a.copy(nm_array_view<NM_INTEGER_8_ARRAY>(nm_offset(a.c_pointer, 1), {1}));
            break;
          case SOURCE::OTHER:
            a.copy(other);
            break;
          case SOURCE::REMADE:
            a.make({2});
            break;
        }
        new_block = reinterpret_cast<uintptr_t>(a.c_pointer);
        EXPECT_NE(new_block, old_block);
        EXPECT_EQ(times_freed(old_block), 0);
        EXPECT_EQ(view.item_at(1), 2);  // the old block is still readable
        if (source == SOURCE::VIEW_INSIDE_ITSELF) {
          EXPECT_EQ(a.total_count, 1);
          EXPECT_EQ(a.item_at(0), 2);
        } else {
          const int8_t expected = source == SOURCE::OTHER ? 8 : source == SOURCE::REMADE ? 0 : 2;
          EXPECT_EQ(a.item_at(1), expected);
        }
        moved = std::move(a);
      }
      EXPECT_EQ(times_freed(old_block), 0);
      EXPECT_EQ(times_freed(new_block), 0);
    }
    EXPECT_EQ(times_freed(old_block), 1);
    EXPECT_EQ(times_freed(new_block), 1);
  }
}

// copy, make and make_from_rows onto a multi-dimension array that owns a block give that block
// up: it stays readable (the source may lie over it: the array itself, a view of it or inside it,
// its own rows) and is freed once, at the array's release, also after the array was moved on.
// The rows handed out move onto the new block.
TEST_F(Ownership, MultiDimensionCopyOrMakeOntoAnOwnerFreesTheOldBlockOnceAtTheRelease) {
  using TABLE = NM_ARRAY_ARRAY<int8_t>;
  const auto view_over = [](void* p, std::initializer_list<int32_t> dims) {
    TABLE view;
    view.make_from_pointer_and_dimensions(p, dims);
    return view;
  };
  TABLE other;
  other.make({2, 2});
  std::memcpy(other.c_pointer, "\x07\x08\x09\x0a", 4);
  struct CASE {
    const char* name;
    std::function<void(TABLE&, const TABLE& view)> action;
    std::vector<int8_t> bytes;  // the array's bytes afterwards, row after row
  };
  const std::vector<CASE> cases = {
      {"copy of itself", [](TABLE& t, const TABLE&) { t.copy(t); }, {1, 2, 3, 4}},
      {"copy of a view of itself", [](TABLE& t, const TABLE& view) { t.copy(view); }, {1, 2, 3, 4}},
      {"copy of a view inside itself",
       [&](TABLE& t, const TABLE&) {
         t.copy(view_over(nm_offset(t.c_pointer, 2), {1, 2}));
       },
       {3, 4}},
      {"make_from_rows of its own rows",
       [](TABLE& t, const TABLE&) {
         t.make_from_rows({&t.item_at(1), &t.item_at(0)});
       },
       {3, 4, 1, 2}},
      {"copy of another", [&](TABLE& t, const TABLE&) { t.copy(other); }, {7, 8, 9, 10}},
      {"make",
       [](TABLE& t, const TABLE&) {
         t.make({2, 2});
       },
       {0, 0, 0, 0}},
  };
  for (const CASE& test : cases) {
    SCOPED_TRACE(test.name);
    uintptr_t old_block;
    uintptr_t new_block;
    {
      TABLE moved;
      {
        TABLE t;
        t.make({2, 2});
        std::memcpy(t.c_pointer, "\x01\x02\x03\x04", 4);
        old_block = reinterpret_cast<uintptr_t>(t.c_pointer);
        NM_INTEGER_8_ARRAY& first = t.item_at(0);
        const TABLE view = view_over(t.c_pointer, {2, 2});
        test.action(t, view);
        new_block = reinterpret_cast<uintptr_t>(t.c_pointer);
        EXPECT_NE(new_block, old_block);
        EXPECT_TRUE(t.is_allocated_memory);
        EXPECT_EQ(times_freed(old_block), 0);
        EXPECT_EQ(view.item_at(1).item_at(1), 4);  // the old block is still readable
        ASSERT_EQ(t.total_count, static_cast<int32_t>(test.bytes.size()));
        EXPECT_EQ(std::memcmp(t.c_pointer, test.bytes.data(), test.bytes.size()), 0);
        EXPECT_EQ(first.c_pointer, t.c_pointer);
        moved = std::move(t);
      }
      EXPECT_EQ(times_freed(old_block), 0);
      EXPECT_EQ(times_freed(new_block), 0);
    }
    EXPECT_EQ(times_freed(old_block), 1);
    EXPECT_EQ(times_freed(new_block), 1);
  }

  // Three dimensions: the copy of itself, onto the block it owns.
  uintptr_t old_block;
  {
    NM_ARRAY_ARRAY<NM_INTEGER_16_ARRAY> cube;
    cube.make({2, 2, 2});
    cube.item_at(1).item_at(1).put_at(int16_t{6}, 1);
    old_block = reinterpret_cast<uintptr_t>(cube.c_pointer);
    cube.copy(cube);
    EXPECT_NE(reinterpret_cast<uintptr_t>(cube.c_pointer), old_block);
    EXPECT_EQ(cube.item_at(1).item_at(1).item_at(1), 6);
    EXPECT_EQ(times_freed(old_block), 0);
  }
  EXPECT_EQ(times_freed(old_block), 1);
}

}  // namespace
