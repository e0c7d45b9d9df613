// The names of the error codes, from the tables that declare them.
#include "client/pc_mongo_error_t.h"

// Expands the connection and cursor tables into switch cases, so a new table entry is named
// without edits here, and a duplicate value fails to compile; 7 gives "io_failure".
const char* PC_MONGO_ERROR_T::name_of(int32_t code) {
  switch (code) {
#define BRINDLE_MONGO_ERROR_NAME(name, value) \
  case value:                                 \
    return #name;
    BRINDLE_MONGO_ERROR_CODES(BRINDLE_MONGO_ERROR_NAME)
#undef BRINDLE_MONGO_ERROR_NAME
    default:
      return nullptr;
  }
}

const char* PC_MONGO_CURSOR_ERROR_T::name_of(int32_t code) {
  switch (code) {
#define BRINDLE_MONGO_CURSOR_ERROR_NAME(name, value) \
  case value:                                        \
    return #name;
    BRINDLE_MONGO_CURSOR_ERROR_CODES(BRINDLE_MONGO_CURSOR_ERROR_NAME)
#undef BRINDLE_MONGO_CURSOR_ERROR_NAME
    default:
      // Reached for values outside 0 to 5; test for null before printing.
      return nullptr;
  }
}
