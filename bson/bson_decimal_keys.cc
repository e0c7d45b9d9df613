// The decimal key table: the texts of the numbers 0 to 999, so that small numbers are written
// as decimal text by one 4-byte copy instead of a formatting call.
#include <cstring>
#include <string>
#include <vector>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson_iterator.h"

NM_ARRAY_ARRAY<int8_t> PD_BSON_ITERATOR::new_decimal_key_table() {
  // Row i is the C string literal of the decimal text of i, padded with NULs to 3 characters,
  // so that every row holds exactly 4 bytes with the literal's own NUL.
  std::vector<const NM_INTEGER_8_ARRAY*> rows;
  rows.reserve(DECIMAL_KEY_COUNT);
  for (int32_t i = 0; i < DECIMAL_KEY_COUNT; ++i) {
    std::string text = std::to_string(i);
    text.resize(DECIMAL_KEY_WIDTH - 1, '\0');
    rows.push_back(&c_string_literal(text));
  }
  NM_ARRAY_ARRAY<int8_t> table;
  table.make_from_rows(rows);
  return table;
}

void PD_BSON_ITERATOR::decimal_key_text(const NM_INTEGER_8_POINTER& text, int32_t i) {
  if (0 <= i && i < DECIMAL_KEY_COUNT) {
    const NM_INTEGER_8_ARRAY& row = decimal_key_table()->value().item_at(i);
    std::memcpy(text.c_pointer, row.c_pointer, DECIMAL_KEY_WIDTH);
    return;
  }
  P_SRC_BSON_STATIC::sprintf_hook()->value().procedure_call(
      nm_tuple(text, c_string_literal("%d"), i));
}
