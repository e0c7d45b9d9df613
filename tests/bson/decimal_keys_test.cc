// The decimal key table and decimal_key_text.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bson/pd_bson_iterator.h"

namespace {

// The bytes decimal_key_text writes for `i` into a buffer of 16 bytes filled with 'x'.
std::string written_for(int32_t i) {
  char buffer[16];
  // The fill makes untouched bytes visible, so a test can tell how many bytes were written, not
  // just which text.
  std::memset(buffer, 'x', sizeof buffer);
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  iterator.decimal_key_text(nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(buffer, 16), i);
  // The explicit size keeps the NULs and everything after them.
  return std::string(buffer, sizeof buffer);
}

}  // namespace

// Numbers from 0 to 999 are copied as whole rows of four bytes, the digits padded with NULs, so
// even "7" overwrites four bytes of the target.
TEST(DecimalKeys, TableRowsWriteExactlyFourBytes) {
  const std::string rest(12, 'x');
  EXPECT_EQ(std::string("0\0\0\0", 4) + rest, written_for(0));
  EXPECT_EQ(std::string("7\0\0\0", 4) + rest, written_for(7));
  EXPECT_EQ(std::string("42\0\0", 4) + rest, written_for(42));
  EXPECT_EQ(std::string("999\0", 4) + rest, written_for(999));
}

TEST(DecimalKeys, OtherNumbersGoThroughSprintf) {
  EXPECT_EQ(std::string("1000\0", 5) + std::string(11, 'x'), written_for(1000));
  EXPECT_EQ(std::string("-1\0", 3) + std::string(13, 'x'), written_for(-1));
  // The longest text has 11 characters and a NUL, 12 bytes in all, and leaves four of the 16
  // untouched.
  EXPECT_EQ(std::string("-2147483648\0", 12) + std::string(4, 'x'), written_for(INT32_MIN));
}

TEST(DecimalKeys, UnknownTypeMessage) {
  char text[27];
  // The 27 bytes are 14 of prefix, 12 zeros and the NUL, so the number's place at text + 14 has 13
  // bytes.
  std::memcpy(text, "unknown type: 000000000000", sizeof text);
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  iterator.decimal_key_text(nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(text + 14, 13), 19);
  EXPECT_STREQ("unknown type: 19", text);
  // The '0' characters after the row's NULs stay, past the end of the string.
  EXPECT_EQ(std::string("19\0\0"
                        "00000000\0",
                        13),
            std::string(text + 14, 13));
}

TEST(DecimalKeys, TableIsBuiltOnceWithRowsKeptInPlace) {
  written_for(5);
  NM_ARRAY_ARRAY<int8_t>& table = PD_BSON_ITERATOR::decimal_key_table()->value();
  EXPECT_EQ(&table, &PD_BSON_ITERATOR::decimal_key_table()->value());
  EXPECT_EQ(1000, table.count());
  // 1000 rows of 4 bytes lie in one block.
  EXPECT_EQ(4000, table.total_count);
  EXPECT_TRUE(table.is_allocated_memory);
  written_for(6);
  NM_INTEGER_8_ARRAY& row = table.item_at(6);
  EXPECT_EQ(&row, &table.item_at(6));
  EXPECT_EQ(4, row.total_count);
  // A row is a view into the table's block and owns no memory: row 6 starts at byte 6 * 4 = 24.
  // Asking for it again answers the same row object.
  EXPECT_FALSE(row.is_allocated_memory);
  EXPECT_EQ(static_cast<char*>(table.c_pointer) + 24, row.c_pointer);
  EXPECT_EQ(0, std::memcmp(static_cast<char*>(table.c_pointer) + 4 * 123, "123", 4));
}
