// The element parser's sizes of variable-size values: texts, sub-documents, binary data,
// regular expressions, DB pointers and code with scope, each checked to lie within the bytes
// there are.
#include "bson/bson_element.h"

#include <cstdint>
#include <cstring>

#include "bson/pc_bson_type.h"

namespace bson_walk {

int32_t variable_value_size(int32_t type, const char* value, uint32_t available) {
  switch (type) {
    case PC_BSON_TYPE::BSON_STRING:
    case PC_BSON_TYPE::BSON_CODE:
    case PC_BSON_TYPE::BSON_SYMBOL: {
      const int32_t n = text_length(value, available);
      return n == MALFORMED ? MALFORMED : 4 + n;
    }
    case PC_BSON_TYPE::BSON_OBJECT:
    case PC_BSON_TYPE::BSON_ARRAY:
      return document_length(value, available);
    case PC_BSON_TYPE::BSON_BINDATA: {
      if (available < 5) return MALFORMED;
      const int32_t n = nm_read_le<int32_t>(value);
      if (n < 0 || static_cast<uint32_t>(n) > available - 5) return MALFORMED;
      return 5 + n;
    }
    case PC_BSON_TYPE::BSON_REGEX: {
      // Two texts, the pattern and the options, each with its NUL.
      const char* pattern_end = static_cast<const char*>(std::memchr(value, 0, available));
      if (pattern_end == nullptr) return MALFORMED;
      const uint32_t rest = available - static_cast<uint32_t>(pattern_end + 1 - value);
      const char* options_end = static_cast<const char*>(std::memchr(pattern_end + 1, 0, rest));
      if (options_end == nullptr) return MALFORMED;
      return static_cast<int32_t>(options_end + 1 - value);
    }
    case PC_BSON_TYPE::BSON_DBREF: {
      const int32_t n = text_length(value, available);
      if (n == MALFORMED || available - 4 - static_cast<uint32_t>(n) < 12) return MALFORMED;
      return 16 + n;
    }
    case PC_BSON_TYPE::BSON_CODEWSCOPE: {
      // The total length, the code as a text, then the scope document, all inside the total.
      if (available < 4) return MALFORMED;
      const int32_t n = nm_read_le<int32_t>(value);
      if (n < 4 || static_cast<uint32_t>(n) > available) return MALFORMED;
      const int32_t code = text_length(value + 4, static_cast<uint32_t>(n - 4));
      if (code == MALFORMED) return MALFORMED;
      const int32_t scope_at = 8 + code;
      if (document_length(value + scope_at, static_cast<uint32_t>(n - scope_at)) == MALFORMED) {
        return MALFORMED;
      }
      return n;
    }
    default:
      return MALFORMED;
  }
}

}  // namespace bson_walk
