// The namespace check of writes: database, '.', collection, by rules applied in order.
#include <cstdint>

#include "bson/p_src_bson_static.h"
#include "client/p_src_mongo_static.h"
#include "client/pd_mongo.h"

namespace {

// The room of the length message: "Namespace too long; has %d but must <= 128." with a
// ten-digit count takes 52 bytes with its NUL.
constexpr int32_t LENGTH_MESSAGE_SIZE = 64;

}  // namespace

int32_t P_SRC_MONGO_STATIC::check_namespace(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& ns) {
  // The bytes are read in place, as the C string's char elements.
  const char* const text = static_cast<const char*>(ns.c_pointer);
  const NM_INTEGER_8_ARRAY* message = nullptr;

  // The first '.': the database part lies before it, the collection part after it.
  int32_t dot = 0;
  while (text[dot] != 0 && text[dot] != '.') ++dot;

  if (text[0] == '.' || text[dot] == 0 || text[dot + 1] == 0 || text[dot + 1] == '.') {
    message = &c_string_literal("ns cannot start with a '.'.");
  }
  int32_t length = 0;
  for (int32_t i = 0; message == nullptr && i < dot; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '$' || c == '/' || c == '\\') {
      message = &c_string_literal("Database name may not contain ' ', '$', '/', or '\\'");
    } else {
      ++length;
    }
  }
  int32_t last = dot;  // the position of the collection part's last character
  if (message == nullptr) {
    ++length;
    for (int32_t i = dot + 1; message == nullptr && text[i] != 0; ++i) {
      const char c = text[i];
      if (i > dot + 1 && text[i - 1] == '.' && c == '.') {
        message = &c_string_literal("Collection may not contain two consecutive '.'");
      } else if (c == '$') {
        message = &c_string_literal("Collection may not contain '$'");
      } else {
        ++length;
        last = i;
      }
    }
  }
  if (message == nullptr && length > MAX_NAMESPACE_LENGTH) {
    // The length message, formatted here and released with the check.
    const NM_INTEGER_8_ARRAY length_message = nm_new_array<NM_INTEGER_8_ARRAY>({LENGTH_MESSAGE_SIZE});
    P_SRC_BSON_STATIC::sprintf_hook()->value().procedure_call(
        nm_tuple(length_message, c_string_literal("Namespace too long; has %d but must <= 128."), length));
    conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::namespace_invalid, length_message, 0);
    return -1;
  }
  if (message == nullptr && text[last] == '.') {
    message = &c_string_literal("Collection may not end with '.'");
  }

  if (message == nullptr) return 0;
  conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::namespace_invalid, *message, 0);
  return -1;
}
