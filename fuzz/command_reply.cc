// Fuzz target: the answers to the client's commands, read from a server (served_connection.h):
// the master check of a new connection, a command run with execute_command whose answer the
// caller keeps, and the last-error check after a write. The input's length modulo 3 chooses
// which. Each reads the first document of a reply through a one-shot cursor and looks its
// fields up; an answer handed to the caller is walked with every reader (document_walk.h),
// printed and released, and the texts the server's answer leaves in the connection record end
// within their fields.
#include <cstdint>
#include <cstring>

#include "bson/pd_bson.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_write_concern.h"
#include "fuzz/document_walk.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/served_connection.h"

using namespace fuzz_walk;
using fuzz_served::SERVED_CONNECTION;

namespace {

const bool output_discarded = discard_standard_output();

// A finished document {name: 1}.
PD_BSON command_document(const char* name) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  document.start_document();
  document.append_int32_element(NM_UTILITIES::c_string_literal(name), 1);
  if (document.finish_document() != 0) __builtin_trap();
  return document;
}

// The connection's two text fields hold a NUL within their 128 bytes.
void check_texts(PD_MONGO& conn) {
  const char* record = static_cast<const char*>(conn.internal_c_pointer);
  if (std::memchr(record + PD_MONGO::ERRSTR_OFFSET, 0, PD_MONGO::ERRSTR_COUNT) == nullptr ||
      std::memchr(record + PD_MONGO::LASTERRSTR_OFFSET, 0, PD_MONGO::LASTERRSTR_COUNT) == nullptr) {
    __builtin_trap();
  }
}

void run_command(SERVED_CONNECTION& conn) {
  PD_BSON command = command_document("ping");
  PD_BSON answer = nm_new_struct<PD_BSON>();
  std::memset(answer.internal_c_pointer, 0, PD_BSON::C_SIZE);
  const int32_t result =
      P_SRC_MONGO_STATIC().execute_command(conn.pointer(), NM_UTILITIES::c_string_literal("admin"),
                                           command.as_class_pointer(), answer.as_class_pointer());
  if (result == 0) {
    const NM_INTEGER_8_POINTER bytes = answer.buffer_pointer();
    int32_t size;
    std::memcpy(&size, bytes.c_pointer, sizeof size);
    set_walked_bytes(static_cast<const char*>(bytes.c_pointer), static_cast<size_t>(size));
    walk(nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(bytes.c_pointer, size), nullptr, true);
    answer.print_document();
    answer.release_document();
  } else if (result != -1) {
    __builtin_trap();
  }
  command.release_document();
}

void confirm_write(SERVED_CONNECTION& conn) {
  PD_BSON command = command_document("getlasterror");
  PD_MONGO_WRITE_CONCERN concern = nm_new_struct<PD_MONGO_WRITE_CONCERN>();
  std::memset(concern.internal_c_pointer, 0, PD_MONGO_WRITE_CONCERN::C_SIZE);
  void* document = command.internal_c_pointer;
  std::memcpy(static_cast<char*>(concern.internal_c_pointer) +
                  PD_MONGO_WRITE_CONCERN::COMMAND_DOCUMENT_OFFSET,
              &document, sizeof document);
  const int32_t result = P_SRC_MONGO_STATIC().confirm_write(
      conn.pointer(), NM_UTILITIES::c_string_literal("tutorial.people"),
      concern.as_class_pointer());
  if (result != 0 && result != -1) __builtin_trap();
  command.release_document();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SERVED_CONNECTION conn(fuzz_bytes(data, size));
  if (!conn.ready()) return 0;
  switch (size % 3) {
    case 0: {
      const int32_t result = conn.record().query_master_status(conn.pointer());
      if (result != 0 && result != -1) __builtin_trap();
      break;
    }
    case 1:
      run_command(conn);
      break;
    default:
      confirm_write(conn);
      break;
  }
  check_texts(conn.record());
  std::fflush(stdout);
  return 0;
}
