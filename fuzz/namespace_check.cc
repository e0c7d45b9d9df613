// Fuzz target: check_namespace on any text (the input, as a C string up to its first NUL, in a
// block of exactly its length and NUL), compared with an independent reading of the rules:
// the first rule broken gives its message in the connection's error text and code 12, and a
// namespace that passes leaves the connection's error state as it was.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "fuzz/fuzz_support.h"

namespace {

// The message of the first rule that `ns` breaks, or "" when it passes.
std::string expected_message(const std::string& ns) {
  const size_t dot = ns.find('.');
  if (ns.empty() || ns[0] == '.' || dot == std::string::npos || dot + 1 == ns.size() ||
      ns[dot + 1] == '.') {
    return "ns cannot start with a '.'.";
  }
  if (ns.find_first_of(" $/\\") < dot)
    return "Database name may not contain ' ', '$', '/', or '\\'";
  const std::string collection = ns.substr(dot + 1);
  for (size_t i = 0; i < collection.size(); ++i) {
    if (i > 0 && collection[i - 1] == '.' && collection[i] == '.') {
      return "Collection may not contain two consecutive '.'";
    }
    if (collection[i] == '$') return "Collection may not contain '$'";
  }
  if (ns.size() > 128)
    return "Namespace too long; has " + std::to_string(ns.size()) + " but must <= 128.";
  if (collection.back() == '.') return "Collection may not end with '.'";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ns(fuzz_bytes(data, size).substr(0, fuzz_bytes(data, size).find('\0')));
  const EXACT_BLOCK text(std::string_view(ns.c_str(), ns.size() + 1));
  PD_MONGO conn = nm_new_struct<PD_MONGO>();
  conn.connection_struct_init();
  // An error state from before, which a passing namespace leaves as it was.
  conn.set_err(PC_MONGO_ERROR_T::io_failure);
  std::memcpy(static_cast<char*>(conn.internal_c_pointer) + PD_MONGO::ERRSTR_OFFSET, "before", 7);

  const int32_t result =
      P_SRC_MONGO_STATIC().check_namespace(conn.as_class_pointer(), text.unbounded());
  const std::string message = expected_message(ns);
  const std::string errstr(static_cast<const char*>(conn.internal_c_pointer) +
                           PD_MONGO::ERRSTR_OFFSET);
  if (message.empty()) {
    if (result != 0 || conn.err() != PC_MONGO_ERROR_T::io_failure || errstr != "before")
      __builtin_trap();
  } else {
    if (result != -1 || conn.err() != PC_MONGO_ERROR_T::namespace_invalid ||
        conn.errno_code() != 0 || errstr != message) {
      __builtin_trap();
    }
  }
  return 0;
}
