// Inserts: the namespace and document checks, the choice of write concern, the insert message
// and, with a concern, the last-error check.
//
// Insert message, opcode 2002: header (16), flags 0 (4), namespace and NUL (n + 1), the
// document (d): 21 + n + d bytes.
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_message.h"
#include "client/pd_mongo_write_concern.h"
#include "client/wire_support.h"
#include "memory/nm_class_pointer.h"

namespace {

constexpr int32_t INSERT_FIXED_LENGTH = 21;  // header, flags, NUL

}  // namespace

int32_t PD_MONGO::insert_document(const NM_POINTER_BASE& ns,
                                  const NM_CLASS_POINTER<PD_BSON>& document,
                                  const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>& write_concern) {
  const NM_CLASS_POINTER<PD_MONGO> conn = nm_class_pointer_at<PD_MONGO>(ensured_c_pointer());
  if (check_namespace(conn, ns) == -1) return -1;
  if (check_document_for_connection(document, 1) == -1) return -1;
  void* chosen = nullptr;  // the concern's address, when one applies
  if (select_write_concern(conn, write_concern, nm_bytes_at(&chosen, sizeof chosen)) == -1)
    return -1;

  const int32_t n = strlen(ns);
  const int32_t d = P_SRC_BSON_STATIC().document_size(document);
  const int32_t len = INSERT_FIXED_LENGTH + n + d;
  const NM_CLASS_POINTER<PD_MONGO_MESSAGE> message = new_message(len, OP_INSERT);
  NM_INTEGER_8_POINTER p = nm_bytes_at(message.c_pointer, PD_MONGO_MESSAGE::DATA_OFFSET, len);
  p = buffer_append_4(p, int_zero_cell()->value());
  p = buffer_append(p, ns, n + 1);
  buffer_append(p, PD_BSON::buffer_pointer_at(document.c_pointer), d);

  if (chosen == nullptr) return send_message(conn, message);
  if (send_message(conn, message) == -1) return -1;
  return confirm_write(conn, ns, nm_class_pointer_at<PD_MONGO_WRITE_CONCERN>(chosen));
}

int32_t PD_MONGO::check_document_for_connection(const NM_CLASS_POINTER<PD_BSON>& document,
                                                int32_t write) {
  const void* record = document.c_pointer;
  const int32_t flags = PD_BSON::error_flags_at(record);
  int32_t code = PC_MONGO_ERROR_T::no_error;
  if (P_SRC_BSON_STATIC().document_size(document) > max_document_size()) {
    code = PC_MONGO_ERROR_T::document_too_large;
  } else if (PD_BSON::finished_at(record) == 0) {
    code = PC_MONGO_ERROR_T::document_unfinished;
  } else if ((flags & PD_BSON::ERROR_BAD_UTF8) != 0) {
    code = PC_MONGO_ERROR_T::document_invalid;
  } else if (write != 0 &&
             (flags & (PD_BSON::ERROR_KEY_HAS_DOT | PD_BSON::ERROR_KEY_DOLLAR)) != 0) {
    code = PC_MONGO_ERROR_T::document_invalid;
  }
  set_err(code);
  return code == PC_MONGO_ERROR_T::no_error ? 0 : -1;
}

int32_t P_SRC_MONGO_STATIC::select_write_concern(
    const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>& custom,
    const NM_POINTER_BASE& out) {
  void* chosen = custom.c_pointer;
  if (chosen == nullptr) chosen = PD_MONGO::default_write_concern_at(conn.c_pointer).c_pointer;
  if (chosen == nullptr) return 0;
  memcpy(out, nm_bytes_at(&chosen, sizeof chosen), sizeof chosen);
  if (PD_MONGO_WRITE_CONCERN::command_document_at(chosen).is_null()) {
    conn.item().set_connection_error(
        PC_MONGO_ERROR_T::write_concern_unfinished,
        NM_KEPT_LITERAL("Must call mongo_write_concern_finish() before using *write_concern."), 0);
    return -1;
  }
  return 0;
}

int32_t P_SRC_MONGO_STATIC::confirm_write(
    const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& ns,
    const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>& write_concern) {
  const NM_INTEGER_8_POINTER command_ns = command_namespace_of(ns);
  PD_BSON answer;
  answer.ensure_c_memory();
  const int32_t r = fetch_first_match(
      conn, command_ns, PD_MONGO_WRITE_CONCERN::command_document_at(write_concern.c_pointer),
      wire_empty_document(), answer.as_class_pointer());
  wire_free(command_ns);
  if (r == -1) return -1;

  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  const NM_CLASS_POINTER<PD_BSON> at = answer.as_class_pointer();
  int32_t type = iterator.find_element(at, NM_KEPT_LITERAL("$err"));
  if (type != PC_BSON_TYPE::BSON_STRING) type = iterator.find_element(at, NM_KEPT_LITERAL("err"));
  int32_t result = 0;
  if (type == PC_BSON_TYPE::BSON_STRING) {
    PD_MONGO connection = conn.item();
    connection.set_connection_error(PC_MONGO_ERROR_T::write_failed,
                                    NM_KEPT_LITERAL("See conn->lasterrstr for details."), 0);
    connection.record_server_error(iterator, at);
    result = -1;
  }
  answer.release_document();
  return result;
}
