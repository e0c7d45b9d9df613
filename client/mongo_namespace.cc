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

int32_t P_SRC_MONGO_STATIC::check_namespace(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                            const NM_POINTER_BASE& ns) {
  // The bytes are read in place, as the C string's char elements, in one pass over each part.
  const char* const text = static_cast<const char*>(ns.c_pointer);
  const NM_INTEGER_8_ARRAY* message = nullptr;

  // The first '.': the database part lies before it, the collection part after it.
  int32_t dot = 0;
  bool database_refused = false;
  for (char c; (c = text[dot]) != 0 && c != '.'; ++dot) {
    database_refused |= c == ' ' || c == '$' || c == '/' || c == '\\';
  }

  if (text[0] == '.' || text[dot] == 0 || text[dot + 1] == 0 || text[dot + 1] == '.') {
    message = &c_string_literal("ns cannot start with a '.'.");
  } else if (database_refused) {
    message = &c_string_literal("Database name may not contain ' ', '$', '/', or '\\'");
  } else {
    // The collection part is not empty and does not start with '.' (the first rule).
    int32_t end = dot + 1;
    for (char c, before = 0; (c = text[end]) != 0; before = c, ++end) {
      if (c == '.' && before == '.') {
        message = &c_string_literal("Collection may not contain two consecutive '.'");
        break;
      }
      if (c == '$') {
        message = &c_string_literal("Collection may not contain '$'");
        break;
      }
    }
    // Passing both parts, the namespace's length is where its NUL is.
    if (message == nullptr && end > MAX_NAMESPACE_LENGTH) {
      // The length message, formatted here and released with the check.
      const NM_INTEGER_8_ARRAY length_message =
          nm_new_array<NM_INTEGER_8_ARRAY>({LENGTH_MESSAGE_SIZE});
      P_SRC_BSON_STATIC::sprintf_hook()->value().procedure_call(nm_tuple(
          length_message, c_string_literal("Namespace too long; has %d but must <= 128."), end));
      conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::namespace_invalid, length_message, 0);
      return -1;
    }
    if (message == nullptr && text[end - 1] == '.') {
      message = &c_string_literal("Collection may not end with '.'");
    }
  }

  if (message == nullptr) return 0;
  conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::namespace_invalid, *message, 0);
  return -1;
}
