/*
 * Exercises arrays of several dimensions, where one block of elements is seen as rows and each row
 * is itself an array object viewing a stretch of that block. A row object is built when first
 * asked for and then kept, so many tests compare its address as well as the c_pointer it views.
 * When the array gets another block or shape, the kept rows are moved onto it. The tests go from
 * shapes and offsets through copies, assignments and moves to refused calls, which must leave the
 * array as it was. Expected offsets are written out in bytes from the start of the block.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory/nm_array_array.h"
#include "memory/nm_memory.h"
#include "tests/memory/failure_message.h"

namespace {

using TABLE = NM_ARRAY_ARRAY<int8_t>;              // rows are NM_INTEGER_8_ARRAYs
using CUBE = NM_ARRAY_ARRAY<NM_INTEGER_16_ARRAY>;  // rows are NM_ARRAY_ARRAY<int16_t>

// Takes a number of bytes, not of elements; the two agree in the call below because an int8_t
// element is one byte. With n of 0 it answers true without reading p.
bool all_zero(const void* p, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(ArrayArray, MakeShapesAnOwnedZeroFilledBlockWithCachedRowViews) {
  TABLE table;
  table.make({1000, 4});
  EXPECT_EQ(table.count(), 1000);
  EXPECT_EQ(table.total_count, 4000);
  // byte_count covers the first dimension alone: 1000 rows times 1 byte, although the block holds
  // 4000 bytes. The int32_t table of the next test gives 3 * 4 = 12 for its 15 elements in the
  // same way.
  EXPECT_EQ(table.byte_count, 1000);
  EXPECT_EQ(table.element_size(), 1);
  EXPECT_TRUE(table.is_allocated_memory);
  EXPECT_TRUE(all_zero(table.c_pointer, 4000));
  EXPECT_EQ(table.element_type_id, NM_INTEGER_8_ARRAY::static_type().id);

  NM_INTEGER_8_ARRAY& row = table.item_at(5);
  EXPECT_EQ(row.generating_type().id, NM_INTEGER_8_ARRAY::static_type().id);
  EXPECT_EQ(row.total_count, 4);
  // Row 5 begins after five rows of 4 one-byte elements, at byte 20.
  EXPECT_EQ(row.c_pointer, nm_offset(table.c_pointer, 20));
  EXPECT_FALSE(row.is_allocated_memory);
  EXPECT_EQ(&table.item_at(5), &row);  // built once, then kept

  // Written through the row and read back through the block: element 3 of row 5 is byte 20 + 3 =
  // 23.
  row.put_at('7', 3);
  EXPECT_EQ(static_cast<char*>(table.c_pointer)[23], '7');
  EXPECT_EQ(table.item_at(999).c_pointer, nm_offset(table.c_pointer, 3996));
}

TEST(ArrayArray, RowsFollowTheElementSizeOfEachElementType) {
  NM_ARRAY_ARRAY<int32_t> ints;
  ints.make({3, 5});
  EXPECT_EQ(ints.element_size(), 4);
  EXPECT_EQ(ints.byte_count, 12);
  // Row offsets scale with the element size: 2 rows * 5 elements * 4 bytes = 40.
  EXPECT_EQ(ints.item_at(2).c_pointer, nm_offset(ints.c_pointer, 40));
  EXPECT_EQ(ints.item_at(2).total_count, 5);

  NM_ARRAY_ARRAY<float> reals;
  reals.make({2, 3});
  EXPECT_EQ(reals.element_type_id, NM_REAL_32_ARRAY::static_type().id);
  reals.item_at(1).put_at(2.5f, 2);
  // Row 1, column 2 of a table 3 wide is element 1 * 3 + 2 = 5 of the flat block.
  EXPECT_EQ(static_cast<float*>(reals.c_pointer)[5], 2.5f);

  NM_ARRAY_ARRAY<REAL_96> long_doubles;
  long_doubles.make({2, 2});
  EXPECT_EQ(long_doubles.element_size(), 12);
  // One row of two 12-byte elements is 24 bytes, so the elements lie packed with no rounding up to
  // 16.
  EXPECT_EQ(long_doubles.item_at(1).c_pointer, nm_offset(long_doubles.c_pointer, 24));
}

TEST(ArrayArray, ElementInformationIsWorkedOutOncePerElementType) {
  NM_ARRAY_ARRAY<uint16_t> first;
  first.make({1, 1});
  NM_INTEGER_32_ARRAY& cache = NM_ARRAY_ARRAY<uint16_t>::element_info_cache();
  EXPECT_EQ(&cache, &TABLE::element_info_cache());  // one table for every element type
  EXPECT_EQ(cache.total_count, 10000);
  // Each type id k has two neighbouring entries: 2k holds the type id of the array class over that
  // element, 2k + 1 the element size in bytes.
  const int32_t k = nm_type<uint16_t>().id;
  EXPECT_EQ(cache.item_at(2 * k), NM_NATURAL_16_ARRAY::static_type().id);
  EXPECT_EQ(cache.item_at(2 * k + 1), 2);
  EXPECT_EQ(cache.item_at(0), -1);  // no type has id 0

  // Later creations take the kept entries instead of working them out again.
  cache.put_at(7, 2 * k + 1);
  // The kept size has just been falsified to 7, so a creation that worked the size out again would
  // show 2. The dimensions are zero, so no element is placed by the false size.
  NM_ARRAY_ARRAY<uint16_t> second;
  second.make_from_pointer_and_dimensions(first.c_pointer, {0, 0});
  // The table is shared by the whole process, so the true size goes back before anything else is
  // created. The array made in between still answers 7 below, which shows that it took its size at
  // creation.
  cache.put_at(2, 2 * k + 1);
  EXPECT_EQ(second.element_size(), 7);
}

TEST(ArrayArray, ThreeDimensionsHaveMultiDimensionRows) {
  CUBE cube;
  cube.make({2, 3, 4});
  EXPECT_EQ(cube.count(), 2);
  EXPECT_EQ(cube.total_count, 24);
  EXPECT_EQ(cube.element_size(), 2);
  // For three dimensions the element type is the type of a whole plane, while element_size above
  // stays that of the innermost int16_t.
  EXPECT_EQ(cube.element_type_id, NM_ARRAY_ARRAY<int16_t>::static_type().id);

  NM_ARRAY_ARRAY<int16_t>& plane = cube.item_at(1);
  // One plane is 3 * 4 = 12 elements of 2 bytes, so plane 1 begins at byte 24.
  EXPECT_EQ(plane.c_pointer, nm_offset(cube.c_pointer, 12 * 2));
  EXPECT_EQ(plane.count(), 3);
  EXPECT_EQ(plane.total_count, 12);
  EXPECT_EQ(plane.subarray_dimensions, std::vector<int32_t>{4});
  EXPECT_FALSE(plane.is_allocated_memory);

  NM_INTEGER_16_ARRAY& row = plane.item_at(2);
  // Offsets add up over the levels: plane 1 skips 12 elements and row 2 skips 2 * 4 = 8 more,
  // which makes element 20, byte 40.
  EXPECT_EQ(row.c_pointer, nm_offset(cube.c_pointer, 20 * 2));
  EXPECT_EQ(row.total_count, 4);
}

TEST(ArrayArray, MakeFromRowsCopiesEachRowIntoItsSlot) {
  auto a = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3, 4});
  auto b = nm_array_of<NM_INTEGER_8_ARRAY>({5, 6, 7, 8});
  auto c = nm_array_of<NM_INTEGER_8_ARRAY>({9, 10});
  TABLE table;
  // The first row sets the row length, 4, so three rows take 12 elements. The last row has two
  // values, and the rest of its slot stays zero.
  table.make_from_rows({&a, &b, &c});
  EXPECT_EQ(table.count(), 3);
  EXPECT_EQ(table.total_count, 12);
  EXPECT_TRUE(table.is_allocated_memory);
  const int8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
  EXPECT_EQ(std::memcmp(table.c_pointer, expected, 12), 0);
  EXPECT_NE(table.item_at(0).c_pointer, a.c_pointer);  // copied, not shared
}

TEST(ArrayArray, MakeFromRowsOfMultiDimensionRowsKeepsTheirShape) {
  NM_ARRAY_ARRAY<int16_t> p;
  p.make({3, 4});
  p.item_at(2).put_at(42, 3);
  NM_ARRAY_ARRAY<int16_t> q;
  q.make({3, 4});
  CUBE cube;
  cube.make_from_rows({&p, &q});
  EXPECT_EQ(cube.count(), 2);
  EXPECT_EQ(cube.total_count, 24);
  EXPECT_EQ(cube.item_at(1).subarray_dimensions, std::vector<int32_t>{4});
  // Element 2 * 4 + 3 = 11 of p lands at the same place in plane 0, so the inner dimensions 3 and
  // 4 came over with the bytes.
  EXPECT_EQ(cube.item_at(0).item_at(2).item_at(3), 42);
}

TEST(ArrayArray, MakeFromRowsRefusesRowsThatGiveNoShapeOrDoNotFit) {
  auto four = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3, 4});
  auto five = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3, 4, 5});
  // Views the same four bytes, but from a bare pointer, so its length is unknown and cannot be
  // checked against the first row.
  auto unknown = nm_from_pointer<NM_INTEGER_8_ARRAY>(four.c_pointer);
  struct CASE {
    const char* name;
    std::vector<const NM_INTEGER_8_ARRAY*> rows;
    std::string message;
  };
  const std::vector<CASE> cases = {
      {"longer than the first", {&four, &five}, "Assertion violated."},
      {"longer last row", {&four, &four, &five}, "Assertion violated."},
      {"unknown extent", {&four, &unknown}, "Assertion violated."},
      {"no row", {}, "Assertion violated."},
      {"missing row", {&four, nullptr}, "Feature call on void target."},
  };
  // Every case starts from a new table, and a refused creation must leave it blank: no block, and
  // no ownership of one.
  for (const CASE& test : cases) {
    TABLE table;
    EXPECT_EQ(message_of([&] { table.make_from_rows(test.rows); }), test.message) << test.name;
    EXPECT_EQ(table.c_pointer, nullptr) << test.name;
    EXPECT_FALSE(table.is_allocated_memory) << test.name;
  }
}

TEST(ArrayArray, CopyOwnsAnEqualIndependentBlock) {
  TABLE source;
  source.make({3, 4});
  source.item_at(1).put_at(9, 2);
  TABLE copy;
  copy.copy(source);
  EXPECT_TRUE(copy.is_allocated_memory);
  EXPECT_NE(copy.c_pointer, source.c_pointer);
  EXPECT_EQ(copy.count(), 3);
  EXPECT_EQ(copy.total_count, 12);
  EXPECT_TRUE(copy.is_same_memory(source));
  EXPECT_TRUE(copy.is_equal(source));
  // A copy whose rows still pointed into the source would pass the comparisons above, so the
  // address is checked as well.
  EXPECT_EQ(copy.item_at(0).c_pointer, copy.c_pointer);  // its rows view its own block

  copy.item_at(1).put_at(5, 2);
  EXPECT_EQ(source.item_at(1).item_at(2), 9);
  EXPECT_FALSE(copy.is_equal(source));

  TABLE duplicate(source);  // the duplication of the object copies too
  EXPECT_TRUE(duplicate.is_allocated_memory);
  EXPECT_NE(duplicate.c_pointer, source.c_pointer);
  EXPECT_TRUE(duplicate.is_equal(source));

  CUBE cube;
  cube.make({2, 3, 4});
  // This is element 1 * 12 + 2 * 4 + 3 = 23, the last of the cube. A copy that took the bytes of
  // the first dimension alone would miss it.
  cube.item_at(1).item_at(2).put_at(-3, 3);
  CUBE cube_copy(cube);
  EXPECT_EQ(cube_copy.total_count, 24);
  EXPECT_EQ(cube_copy.item_at(1).item_at(2).item_at(3), -3);
  EXPECT_THROW(copy.copy(nullptr), NM_VOID_TARGET);
}

// Copies whose source lies over the target's own block (the array itself, its own rows) read
// the bytes before the block is given up, and the rows handed out follow onto the new block.
TEST(ArrayArray, CopyFromItsOwnBlockKeepsTheBytesAndTheRowsHandedOut) {
  CUBE cube;
  cube.make({2, 2, 3});
  // Each element holds its own index, so a value read later tells which place of the old block it
  // came from.
  for (int16_t k = 0; k < 12; ++k) static_cast<int16_t*>(cube.c_pointer)[k] = k;
  NM_INTEGER_16_ARRAY& inner = cube.item_at(1).item_at(0);  // elements 6, 7, 8
  void* before = cube.c_pointer;
  cube.copy(cube);
  // The new block has another address because the old one is still held while its bytes are being
  // read.
  EXPECT_NE(cube.c_pointer, before);
  EXPECT_EQ(&cube.item_at(1).item_at(0), &inner);
  // Plane 1 begins after 2 * 3 = 6 elements of 2 bytes, at byte 12, now counted from the new
  // block.
  EXPECT_EQ(inner.c_pointer, nm_offset(cube.c_pointer, 12));
  EXPECT_EQ(inner.item_at(2), 8);

  // Both sources are rows of the cube itself, so their bytes lie in the block being replaced.
  // Afterwards plane 1 holds the old elements 0 to 5, and the same inner object reads 2 where it
  // read 8.
  cube.make_from_rows({&cube.item_at(1), &cube.item_at(0)});  // the planes swapped
  EXPECT_EQ(cube.total_count, 12);
  EXPECT_EQ(inner.c_pointer, nm_offset(cube.c_pointer, 12));
  EXPECT_EQ(inner.item_at(2), 2);
  EXPECT_EQ(cube.item_at(0).item_at(0).item_at(0), 6);
}

// Assignment from a view over the target's own block reads the bytes before the old block goes;
// a view starting at the block, moved onto its owner, leaves the block owned.
TEST(ArrayArray, AssignmentFromAViewOverItsOwnBlockKeepsTheBytes) {
  TABLE table;
  table.make({2, 3});
  table.item_at(1).put_at(7, 2);
  {
    TABLE view;
    view.make_from_pointer_and_dimensions(table.c_pointer, {2, 3});
    // The view owns nothing, yet the table must end up with a block of its own, checked below once
    // the view is gone.
    table = view;
  }
  EXPECT_TRUE(table.is_allocated_memory);
  EXPECT_EQ(table.item_at(1).item_at(2), 7);
  EXPECT_EQ(table.item_at(1).c_pointer, nm_offset(table.c_pointer, 3));

  TABLE over;
  // The same six bytes seen as three rows of two: the 7 at flat index 1 * 3 + 2 = 5 is now row 2,
  // column 1.
  over.make_from_pointer_and_dimensions(table.c_pointer, {3, 2});
  // Taking over the view's state as it stands, unowned, would leave the block with nobody to free
  // it, so the table has to keep its ownership.
  table = std::move(over);
  EXPECT_TRUE(table.is_allocated_memory);
  EXPECT_EQ(table.count(), 3);
  EXPECT_EQ(table.item_at(2).item_at(1), 7);
}

// A row handed out stays a valid object for the array's life: an assignment of another block or
// shape moves it onto its place in the new block, and a row whose index goes views nothing.
TEST(ArrayArray, RowsHandedOutFollowTheBlockAcrossAssignments) {
  TABLE table;
  table.make({3, 2});
  NM_INTEGER_8_ARRAY& second = table.item_at(1);
  NM_INTEGER_8_ARRAY& third = table.item_at(2);
  TABLE wide;
  wide.make({2, 4});
  wide.item_at(1).put_at(9, 3);
  // The shape goes from 3 x 2 to 2 x 4, so row 1 moves from byte 2 to byte 4 and grows to four
  // elements, while row 2 disappears.
  table = wide;
  EXPECT_EQ(&table.item_at(1), &second);
  EXPECT_EQ(second.c_pointer, nm_offset(table.c_pointer, 4));
  EXPECT_EQ(second.total_count, 4);
  EXPECT_EQ(second.item_at(3), 9);
  EXPECT_EQ(third.c_pointer, nullptr);  // row 2 no longer exists
  EXPECT_EQ(third.total_count, 0);

  // Inside its own block, not at its start: the block stays owned, the rows follow.
  TABLE tail;
  // Covers what was row 1, the bytes 4 to 7 with the values 0, 0, 0, 9, as the single row of a new
  // shape.
  tail.make_from_pointer_and_dimensions(nm_offset(table.c_pointer, 4), {1, 4});
  table = std::move(tail);
  EXPECT_TRUE(table.is_allocated_memory);
  EXPECT_EQ(table.item_at(0).item_at(3), 9);
  EXPECT_EQ(second.c_pointer, nullptr);
  TABLE tall;
  tall.make({3, 1});
  table = tall;  // a row 1 again: the same object
  // The object for row 1 was kept while the array had no such row, and is put back to work at byte
  // 1, since the rows are now one element wide.
  EXPECT_EQ(&table.item_at(1), &second);
  EXPECT_EQ(second.c_pointer, nm_offset(table.c_pointer, 1));

  CUBE cube;
  cube.make({2, 2, 3});
  NM_INTEGER_16_ARRAY& inner = cube.item_at(1).item_at(1);
  CUBE other;
  other.make({2, 3, 2});
  other.item_at(1).item_at(1).put_at(int16_t{5}, 1);
  cube = other;
  EXPECT_EQ(&cube.item_at(1).item_at(1), &inner);
  // Planes are now 3 x 2, so plane 1 skips 6 elements and its row 1 skips 2 more: byte 16. In the
  // old 2 x 3 planes the same row began at byte (6 + 3) * 2 = 18.
  EXPECT_EQ(inner.c_pointer, nm_offset(cube.c_pointer, 2 * (6 + 2)));
  EXPECT_EQ(inner.item_at(1), 5);
}

TEST(ArrayArray, EqualityNeedsAnArrayOverTheSameRows) {
  TABLE table;
  table.make({3, 4});
  // Twelve zero bytes, the same content and total as the table, so the class of the object is what
  // makes the answer false.
  auto flat = nm_new_array<NM_INTEGER_8_ARRAY>({12});
  EXPECT_FALSE(table.is_equal(flat));  // same bytes, but not an array of rows
  EXPECT_FALSE(table.is_equal(nullptr));
  // The two comparisons differ on a null argument: is_equal answers false, is_same_memory throws.
  EXPECT_THROW(table.is_same_memory(nullptr), NM_VOID_TARGET);
}

TEST(ArrayArray, MoveTransfersTheBlockAndItsRows) {
  TABLE table;
  table.make({2, 4});
  NM_INTEGER_8_ARRAY* row = &table.item_at(1);
  TABLE moved(std::move(table));
  EXPECT_TRUE(moved.is_allocated_memory);
  // If both kept the ownership, the block would be freed twice.
  EXPECT_FALSE(table.is_allocated_memory);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(&moved.item_at(1), row);
  TABLE assigned;
  // The target already owns a block and a shape of its own, which the move has to replace.
  assigned.make({1, 1});
  assigned = std::move(moved);
  EXPECT_EQ(assigned.item_at(1).c_pointer, nm_offset(assigned.c_pointer, 4));
}

TEST(ArrayArray, ViewOverCallerMemoryOwnsNothing) {
  std::array<int8_t, 6> memory{};
  {
    TABLE view;
    view.make_from_pointer_and_dimensions(memory.data(), {2, 3});
    EXPECT_FALSE(view.is_allocated_memory);
    EXPECT_EQ(view.total_count, 6);
    view.item_at(1).put_at(4, 0);
  }  // releasing the view frees nothing (the sanitizers would report a free of this memory)
  EXPECT_EQ(memory[3], 4);
}

TEST(ArrayArray, CastsCoverTheWholeBlock) {
  TABLE table;
  table.make({1000, 4});
  // Casts use the full extent of 4000 bytes, not the table's own byte_count of 1000; seen as
  // 4-byte integers that is again 1000 elements.
  EXPECT_EQ(nm_cast<NM_VOID_POINTER>(table).byte_count, 4000);
  EXPECT_EQ(nm_cast<NM_INTEGER_8_POINTER>(table).byte_count, 4000);
  auto words = nm_cast<NM_INTEGER_32_POINTER>(table);
  EXPECT_EQ(words.byte_count, 4000);
  EXPECT_EQ(words.count(), 1000);
  EXPECT_EQ(words.c_pointer, table.c_pointer);
}

TEST(ArrayArray, RefusesWhatAMultiDimensionArrayCannotDo) {
  TABLE table;
  table.make({2, 2});
  void* block = table.c_pointer;
  NM_INTEGER_8_ARRAY& row = table.item_at(0);
  auto other = nm_new_array<NM_INTEGER_8_ARRAY>({4});
  int8_t byte = 0;
  struct CASE {
    const char* name;
    std::function<void()> action;
    std::string message;
  };
  // The actions share one table and run in order, so a refused call that changed it would also
  // spoil the cases after it. The loop therefore checks block, total and count after each.
  const std::vector<CASE> cases = {
      {"make_from_pointer", [&] { table.make_from_pointer(&byte); },
       "Not possible for multi-dimension arrays."},
      {"put_at", [&] { table.put_at(row, 1); }, "Not possible for multi-dimension arrays."},
      {"make_from_pointer_and_count", [&] { table.make_from_pointer_and_count(&byte, 1); },
       "Not possible for arrays."},
      {"make_from_other", [&] { table.make_from_other(other); }, "Not possible for arrays."},
      {"plus", [&] { table.plus(1); }, "Assertion violated."},
      {"row before the first", [&] { table.item_at(-1); }, "Assertion violated."},
      {"row after the last", [&] { table.item_at(2); }, "Assertion violated."},
      {"no dimension", [&] { table.make_from_pointer_and_dimensions(&byte, {}); },
       "Assertion violated."},
      {"negative dimension",
       [&] {
         table.make({2, -1});
       },
       "Assertion violated."},
      {"more elements than 32 bits count",
       [&] {
         // 65536 * 65536 is 2 to the power 32, which wraps to 0 in 32 bits and would pass for an
         // empty shape if the product were not checked.
         table.make({65536, 65536});
       },
       "Assertion violated."},
  };
  for (const CASE& test : cases) {
    EXPECT_EQ(message_of(test.action), test.message) << test.name;
    EXPECT_EQ(table.c_pointer, block) << test.name;
    EXPECT_EQ(table.total_count, 4) << test.name;
    EXPECT_EQ(table.count(), 2) << test.name;
  }
  TABLE blank;
  // A blank array has no rows, so even index 0 is out of range.
  EXPECT_EQ(message_of([&] { blank.item_at(0); }), "Assertion violated.");
}

// Shapes of very many rows (empty rows, or a view over the caller's memory) are made without a
// row slot per row: slots are taken only up to the rows asked for.
TEST(ArrayArray, ManyRowsTakeNoRowSlotsUntilTheirRowsAreUsed) {
  struct SHAPE {
    int32_t rows;
    int32_t columns;
    bool view;
  };
  char bytes[4] = {1, 2, 3, 4};
  // The row counts go up to the largest int32_t, with 0 or 1 columns, so rows * columns still fits
  // in 32 bits. The last shape claims far more than the four bytes there are, and the test must
  // read no further than those.
  for (SHAPE shape : {SHAPE{2147483647, 0, false}, SHAPE{100000000, 0, false},
                      SHAPE{2147483647, 0, true}, SHAPE{2147483647, 1, true}}) {
    SCOPED_TRACE(shape.rows);
    SCOPED_TRACE(shape.view);
    TABLE table;
    if (shape.view) {
      table.make_from_pointer_and_dimensions(bytes, {shape.rows, shape.columns});
    } else {
      table.make({shape.rows, shape.columns});
    }
    EXPECT_EQ(table.row_count(), shape.rows);
    EXPECT_EQ(table.total_count, shape.rows * shape.columns);
    EXPECT_EQ(table.subarray_dimensions, std::vector<int32_t>{shape.columns});
    EXPECT_TRUE(table.subarray_cache.empty());
    NM_INTEGER_8_ARRAY& row = table.item_at(2);
    EXPECT_EQ(row.total_count, shape.columns);
    EXPECT_EQ(row.c_pointer, nm_offset(table.c_pointer, 2 * shape.columns));
    if (shape.columns == 1) {
      // With one column, row 2 is the byte at index 2, whose value is 3.
      EXPECT_EQ(row.item_at(0), 3);
    }
    // Asking for row 2 makes the slots 0, 1 and 2, and none beyond.
    EXPECT_EQ(table.subarray_cache.size(), 3u);
    EXPECT_EQ(&table.item_at(2), &row);
    EXPECT_THROW(table.item_at(-1), NM_CHECK_VIOLATION);

    // Copying the shape with one column would read 2147483647 bytes from a block of four, so the
    // copy is tried on empty rows alone.
    if (shape.columns == 0) {
      TABLE copy = table;  // the copy takes no slots either
      EXPECT_EQ(copy.row_count(), shape.rows);
      EXPECT_TRUE(copy.subarray_cache.empty());
    }
  }
}

TEST(ArrayArray, IsRegisteredUnderItsCompositeName) {
  NM_TYPE_REGISTRY& registry = NM_TYPE_REGISTRY::instance();
  const int32_t id = TABLE::static_type().id;
  EXPECT_EQ(registry.type_id_by_name("NM_ARRAY_ARRAY [INTEGER_8]"), id);
  // Looks the type up from the other side: given the class of the rows, it finds the array class
  // that holds such rows.
  EXPECT_EQ(NM_UTILITIES::effective_type_id(false, NM_INTEGER_8_ARRAY::static_type()), id);
  EXPECT_EQ(registry.type_id_by_name("NM_ARRAY_ARRAY [NM_INTEGER_16_ARRAY]"),
            CUBE::static_type().id);
  auto blank = nm_new_blank_as<TABLE>(id);
  EXPECT_EQ(blank->c_pointer, nullptr);
  EXPECT_FALSE(blank->is_allocated_memory);

  // Made blank by its type id and placed by the creation its class chooses.
  std::array<int8_t, 8> memory{};
  // Held through the base class, so the creation, the total of 4 * 2 = 8 and the count of 4 rows
  // are all reached without naming the array's own type.
  auto placed = nm_new_blank_as<NM_POINTER_BASE>(id);
  placed->make_from_pointer_and_dimensions(memory.data(), std::array<int32_t, 2>{4, 2});
  EXPECT_EQ(placed->array_total_count(), 8);
  EXPECT_EQ(placed->count(), 4);
}

}  // namespace
