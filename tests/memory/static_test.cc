/*
 * Tests variables that are made on first use: an NM_CELL is called like a function, runs its
 * initialiser on the first call and answers the same cell afterwards. P_SRC_CELLS_STATIC declares
 * the cells, and its initialisers leave counts and readings behind for the tests to check. Cells
 * and counters keep their state from one test to the next, so a test that changes a shared cell
 * restores it, and oid_counter must stay unused until its own test runs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "memory/nm_memory.h"

namespace {

// Side effects of the initialisers, to see when and how often each runs.
int counter_inits = 0;
int untouched_inits = 0;
int failing_inits = 0;

struct P_SRC_CELLS_STATIC : NM_UTILITIES {
  NM_CELL(int32_t, initial_buffer_size, [] { return 128; })
  NM_CELL(int32_t, oid_counter, [] {
    ++counter_inits;
    return 0;
  })
  NM_CELL(NM_INTEGER_8_ARRAY, untouched, [] {
    ++untouched_inits;
    return nm_new_array<NM_INTEGER_8_ARRAY>({1});
  })
  NM_CELL(NM_INTEGER_32_ARRAY, int_one_cell, [] { return nm_array_of<NM_INTEGER_32_ARRAY>({1}); })
  NM_CELL(NM_ROUTINE, error_handler_hook, [] { return nm_null<NM_ROUTINE>(); })
  NM_CELL(const NM_INTEGER_8_ARRAY, empty_document_literal,
          [] { return nm_unowned(c_string_literal(std::string("\x05\0\0\0\0", 5))); })
  NM_CELL(int32_t, failing, []() -> int32_t {
    // Counted before the raise, so that a run that fails still shows in the total.
    ++failing_inits;
    nm_raise("first run failed");
  })

  // Re-entry: what each initialiser saw when it reached its own variable again.
  static inline bool reentry_saw_null = false;
  // Both readings start at -1, so the expected 5 and 0 can only come from the table's second
  // initialiser.
  static inline int32_t reentry_table_count = -1;
  static inline int8_t reentry_first_byte = -1;
  NM_CELL(int32_t, self_referent, [] {
    // Called from inside the cell's own initialiser, when there is no cell to answer yet: the
    // result is a null reference, not a second run.
    reentry_saw_null = self_referent().is_null();
    return 7;
  })
  NM_CELL(
      NM_INTEGER_8_ARRAY, table, [] { return nm_new_array<NM_INTEGER_8_ARRAY>({5}); },
      [](NM_INTEGER_8_ARRAY& made) {
        // Published with its table, before the elements are filled.
        reentry_table_count = table()->value().total_count;
        reentry_first_byte = table()->value().item_at(0);
        // Fills four of the five elements with 'a' to 'd'. Element 4 keeps its zero, which ends
        // the text when the test reads the table as a C string.
        for (int32_t i = 0; i < 4; ++i) made.put_at(static_cast<int8_t>('a' + i), i);
      })
};
using CELLS = P_SRC_CELLS_STATIC;

TEST(Cells, EveryUseAnswersTheSameCell) {
  EXPECT_EQ(CELLS::initial_buffer_size()->item, 128);
  EXPECT_EQ(CELLS::initial_buffer_size(), CELLS::initial_buffer_size());
  CELLS::initial_buffer_size()->item = 256;
  EXPECT_EQ(CELLS::initial_buffer_size()->item, 256);
  // Back to 128, which the test of the failing cell reads again.
  CELLS::initial_buffer_size()->put(128);

  NM_INTEGER_32_ARRAY& one = CELLS::int_one_cell()->value();
  EXPECT_EQ(one.item(), 1);
  one.put(5);
  EXPECT_EQ(&CELLS::int_one_cell()->value(), &one);
  EXPECT_EQ(CELLS::int_one_cell()->value().item(), 5);
  one.put(1);

  EXPECT_TRUE(CELLS::error_handler_hook()->value().is_null());
}

TEST(Cells, AVariableIsMadeByItsFirstUseOnly) {
  EXPECT_EQ(untouched_inits, 0);  // declared, never used

  EXPECT_EQ(counter_inits, 0);
  // The C post-increment oid_counter++: old value used, old value + 1 stored.
  for (int32_t expected = 0; expected < 3; ++expected) {
    auto cell = CELLS::oid_counter();
    // The three rounds read 0, 1 and 2 and leave 3 stored; a cell made afresh on each use would
    // read 0 every time.
    int32_t old = cell->item;
    cell->item = old + 1;
    EXPECT_EQ(old, expected);
  }
  EXPECT_EQ(counter_inits, 1);
}

TEST(Cells, AFailedFirstRunIsRaisedAgainOnEveryUse) {
  const std::exception* first = nullptr;
  for (int use = 0; use < 3; ++use) {
    try {
      CELLS::failing();
      ADD_FAILURE() << "use " << use << " did not raise";
    } catch (const NM_EXCEPTION& failure) {
      EXPECT_EQ(failure.message(), "first run failed");
      // The address is used beyond this handler, so the comparison in later rounds relies on the
      // exception object outliving the catch.
      if (first == nullptr) first = &failure;
      EXPECT_EQ(&failure, first);  // the kept exception itself
    }
  }
  EXPECT_EQ(failing_inits, 1);
  EXPECT_EQ(CELLS::initial_buffer_size()->item, 128);  // other variables are not affected
}

TEST(Cells, ReentryAnswersWhatIsPublishedSoFar) {
  EXPECT_EQ(CELLS::self_referent()->item, 7);
  EXPECT_TRUE(CELLS::reentry_saw_null);

  EXPECT_EQ(NM_UTILITIES::string_from_c_pointer(CELLS::table()->value()), "abcd");
  EXPECT_EQ(CELLS::reentry_table_count, 5);
  EXPECT_EQ(CELLS::reentry_first_byte, 0);
}

TEST(Cells, AReferenceIsRequiredForFeatureCalls) {
  EXPECT_THROW(NM_CELL_REF<int32_t>(nullptr)->item, NM_VOID_TARGET);
  NM_STATIC<NM_INTEGER_8_POINTER> empty;
  EXPECT_EQ(empty.item, nullptr);
  EXPECT_THROW(empty.value(), NM_VOID_TARGET);
}

TEST(Cells, PutOfAValueStoresACopy) {
  NM_STATIC<NM_INTEGER_8_POINTER> pointer_cell;
  int8_t bytes[2] = {1, 2};
  NM_INTEGER_8_POINTER p = nm_from_pointer<NM_INTEGER_8_POINTER>(bytes);
  // The cell holds a pointer object of its own, so moving p on to bytes + 1 leaves the stored one
  // at bytes.
  pointer_cell.put(p);
  p.make_from_pointer(bytes + 1);
  EXPECT_EQ(pointer_cell.value().c_pointer, bytes);

  NM_STATIC<NM_INTEGER_8_ARRAY> array_cell;
  NM_INTEGER_8_ARRAY array = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2});
  array_cell.put(array);
  // Changes the caller's array only: the stored copy has another block and still holds 1 at index
  // 0.
  array.put_at(9, 0);
  EXPECT_NE(array_cell.value().c_pointer, array.c_pointer);
  EXPECT_EQ(array_cell.value().item_at(0), 1);

  // A shared reference is shared, not copied.
  auto shared = std::make_shared<NM_INTEGER_8_ARRAY>(nm_array_of<NM_INTEGER_8_ARRAY>({3}));
  array_cell.put(shared);
  shared->put_at(4, 0);
  EXPECT_EQ(array_cell.value().item_at(0), 4);
  array_cell.put(nullptr);
  EXPECT_EQ(array_cell.item, nullptr);
}

TEST(Cells, ALiteralCellRefersToTheCachedLiteral) {
  const NM_INTEGER_8_ARRAY& literal =
      NM_UTILITIES::c_string_literal(std::string("\x05\0\0\0\0", 5));
  EXPECT_EQ(&CELLS::empty_document_literal()->value(), &literal);
}

}  // namespace
