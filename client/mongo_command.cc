// Commands: a one-shot query for the first matching document, a command on "<db>.$cmd" with the
// check of its "ok", the command of one integer element, and the command namespace of a
// namespace.
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "client/wire_support.h"
#include "memory/nm_class_pointer.h"

namespace {

constexpr int32_t COMMAND_SUFFIX_SIZE = 6;  // ".$cmd" and its NUL

// A document record with every field zero and no buffer, owned by the object.
PD_BSON zeroed_document() {
  PD_BSON record;
  record.ensure_c_memory();
  return record;
}

}  // namespace

int32_t P_SRC_MONGO_STATIC::fetch_first_match(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                              const NM_POINTER_BASE& ns,
                                              const NM_CLASS_POINTER<PD_BSON>& query,
                                              const NM_CLASS_POINTER<PD_BSON>& fields,
                                              const NM_CLASS_POINTER<PD_BSON>& out) {
  PD_MONGO_CURSOR cursor;
  cursor.ensure_c_memory();
  cursor.cursor_struct_init(conn, ns);
  cursor.set_query(query);
  cursor.set_fields(fields);
  cursor.set_limit(1);
  if (cursor.advance() != 0) {
    cursor.close_cursor();
    return -1;
  }
  if (!out.is_null()) {
    P_SRC_BSON_STATIC bson;
    PD_BSON& current = cursor.current2();
    const int32_t n = bson.document_size(nm_class_pointer_at<PD_BSON>(current.internal_c_pointer));
    PD_BSON answer = out.item();
    answer.start_document_sized(n);
    memcpy(answer.buffer_pointer(), current.buffer_pointer(), static_cast<uint32_t>(n));
    answer.set_finished(1);
  }
  cursor.close_cursor();
  return 0;
}

int32_t P_SRC_MONGO_STATIC::execute_command(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                            const NM_POINTER_BASE& db,
                                            const NM_CLASS_POINTER<PD_BSON>& command,
                                            const NM_CLASS_POINTER<PD_BSON>& out) {
  PD_BSON answer = zeroed_document();
  const int32_t length = strlen(db);
  const NM_VOID_POINTER ns = wire_alloc(length + COMMAND_SUFFIX_SIZE);
  strcpy(ns, db);
  strcpy(nm_bytes_at(nm_offset(ns.c_pointer, length), COMMAND_SUFFIX_SIZE),
         NM_KEPT_LITERAL(".$cmd"));
  const int32_t r =
      fetch_first_match(conn, ns, command, wire_empty_document(), answer.as_class_pointer());
  wire_free(ns);
  if (r != 0) return -1;

  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  const bool ok = iterator.find_element(answer.as_class_pointer(), NM_KEPT_LITERAL("ok")) !=
                      PC_BSON_TYPE::BSON_EOO &&
                  iterator.value_as_bool() != 0;
  if (ok) {
    if (!out.is_null()) {
      out.put(answer);  // the caller now owns the answer's buffer
    } else {
      answer.release_document();
    }
    return 0;
  }
  answer.release_document();
  PD_MONGO::set_err_at(conn.c_pointer, PC_MONGO_ERROR_T::command_failed);
  return -1;
}

int32_t P_SRC_MONGO_STATIC::run_single_int_command(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                                   const NM_POINTER_BASE& db,
                                                   const NM_POINTER_BASE& name, int32_t value,
                                                   const NM_CLASS_POINTER<PD_BSON>& out) {
  PD_BSON command = nm_new_struct<PD_BSON>();
  command.start_document();
  command.append_int32_element(name, value);
  command.finish_document();
  PD_BSON answer = zeroed_document();
  const int32_t r =
      execute_command(conn, db, command.as_class_pointer(), answer.as_class_pointer());
  command.release_document();
  if (!out.is_null()) {
    out.put(answer);
  } else {
    answer.release_document();
  }
  return r;
}

NM_INTEGER_8_POINTER P_SRC_MONGO_STATIC::command_namespace_of(const NM_POINTER_BASE& ns) {
  const NM_INTEGER_8_POINTER text = nm_view_as<NM_INTEGER_8_POINTER>(ns);
  int32_t k = 0;
  while (text.item_at(k) != 0 && text.item_at(k) != '.') ++k;
  const NM_VOID_POINTER block = wire_alloc(k + COMMAND_SUFFIX_SIZE);
  const NM_INTEGER_8_POINTER result = nm_view_as<NM_INTEGER_8_POINTER>(block);
  strncpy(result, ns, static_cast<uint32_t>(k));
  strncpy(result.plus(k), NM_KEPT_LITERAL(".$cmd"), COMMAND_SUFFIX_SIZE);
  return result;
}
