// The cursor: one query, its batches, the walk over their documents in place, get more and
// kill cursors.
//
// Query message, opcode 2004: header (16), options (4), namespace and NUL (n + 1), skip (4),
// limit (4), query document (q), field selector (f): 29 + n + q + f bytes.
// Get more, opcode 2005: header (16), 0 (4), namespace and NUL (n + 1), number to return (4),
// cursor id (8): 33 + n bytes.
// Kill cursors, opcode 2007: header (16), 0 (4), 1 (4, the number of ids), cursor id (8): 32.
#include "client/pd_mongo_cursor.h"

#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_header.h"
#include "client/pd_mongo_message.h"
#include "client/pd_mongo_reply.h"
#include "client/pd_mongo_reply_fields.h"
#include "client/wire_reply_check.h"
#include "client/wire_support.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer_pointer.h"

namespace {

constexpr int32_t KILL_CURSORS_LENGTH = 32;
constexpr int32_t QUERY_FIXED_LENGTH = 29;     // header, options, NUL, skip, limit
constexpr int32_t GET_MORE_FIXED_LENGTH = 33;  // header, zero, NUL, number to return, cursor id

int64_t cursor_id_of(const void* reply) {
  return PD_MONGO_REPLY_FIELDS::cursor_id_at(nm_offset(reply, PD_MONGO_REPLY::FIELDS_OFFSET));
}

int32_t num_of(const void* reply) {
  return PD_MONGO_REPLY_FIELDS::num_at(nm_offset(reply, PD_MONGO_REPLY::FIELDS_OFFSET));
}

const void* reply_end(const void* reply) {
  return nm_offset(reply, PD_MONGO_HEADER::len_at(reply));
}

const void* first_document_of(const void* reply) {
  return nm_offset(reply, PD_MONGO_REPLY::OBJS_OFFSET);
}

// The address in the cursor's reply field (null when it holds none), read in place: the walk
// asks for it on every document.
const void* reply_address(const void* record) {
  return NM_POINTER_POINTER<PD_MONGO_REPLY>::c_read(record, PD_MONGO_CURSOR::REPLY_OFFSET);
}

// The cursor's reply field as the slot receive_reply stores a new reply through.
NM_POINTER_POINTER<PD_MONGO_REPLY> reply_slot(void* record) {
  return nm_from_pointer<NM_POINTER_POINTER<PD_MONGO_REPLY>>(
      nm_offset(record, PD_MONGO_CURSOR::REPLY_OFFSET));
}

// Releases the reply the cursor holds (none is fine) and clears the field; current2, which
// pointed into it, shows no document afterwards, and the walks over its documents end with it.
void release_reply(PD_MONGO_CURSOR& cursor) {
  void* record = cursor.internal_c_pointer;
  cursor.current2().set_buffer(NM_INTEGER_8_POINTER());
  if (const void* reply = nm_address_field(record, PD_MONGO_CURSOR::REPLY_OFFSET);
      reply != nullptr) {
    PD_BSON_ITERATOR::withdraw_walkable_bytes(
        static_cast<const char*>(reply), static_cast<uint32_t>(PD_MONGO_HEADER::len_at(reply)));
  }
  wire_free(nm_char_pointer_field(record, PD_MONGO_CURSOR::REPLY_OFFSET));
  nm_set_pointer_field(record, PD_MONGO_CURSOR::REPLY_OFFSET, NM_INTEGER_8_POINTER());
}

// The documents of a reply are walked within it: its bytes are walkable until release_reply.
void hand_out(const void* reply) {
  PD_BSON_ITERATOR::register_walkable_bytes(static_cast<const char*>(reply),
                                            static_cast<uint32_t>(PD_MONGO_HEADER::len_at(reply)));
}

// The bits of a reply's flag that say a get more found no cursor or failed.
constexpr int32_t CURSOR_NOT_FOUND = 1;
constexpr int32_t QUERY_FAILURE = 2;

int32_t flag_of(const void* reply) {
  return NM_INTEGER_32_POINTER::c_read(
      reply, PD_MONGO_REPLY::FIELDS_OFFSET + PD_MONGO_REPLY_FIELDS::FLAG_OFFSET);
}

// Whether the reply is the server's error: a single document holding "$err". The server's text
// and code are then recorded in the connection. Only a document that lies wholly inside the
// reply is looked at; one that does not is left to the walk, which refuses it.
bool records_server_error(const NM_CLASS_POINTER<PD_MONGO>& conn, const void* reply) {
  if (num_of(reply) != 1 ||
      wire_reply::fitting_document_size(first_document_of(reply), reply_end(reply)) == 0) {
    return false;
  }
  PD_BSON answer;
  P_SRC_BSON_STATIC().adopt_finished_data(
      answer.as_class_pointer(),
      nm_bytes_at(reply, PD_MONGO_REPLY::OBJS_OFFSET, NM_POINTER_BASE::UNKNOWN_EXTENT));
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  if (iterator.find_element(answer.as_class_pointer(), NM_KEPT_LITERAL("$err")) ==
      PC_BSON_TYPE::BSON_EOO)
    return false;
  conn.item().record_server_error(iterator, answer.as_class_pointer());
  return true;
}

// Whether the reply the cursor holds, first or after a get more, is the server's failure
// rather than data: its error document (recorded by records_server_error), or CursorNotFound or
// QueryFailure in its flag. Such a reply is released unwalked and the cursor's err becomes
// query_failed, so that no document of it is ever handed out.
bool refused_as_failure(PD_MONGO_CURSOR& cursor, const NM_CLASS_POINTER<PD_MONGO>& conn) {
  const void* reply = reply_address(cursor.internal_c_pointer);
  const bool server_error = records_server_error(conn, reply);
  if (!server_error && (flag_of(reply) & (CURSOR_NOT_FOUND | QUERY_FAILURE)) == 0) return false;
  release_reply(cursor);
  cursor.set_err(PC_MONGO_CURSOR_ERROR_T::query_failed);
  return true;
}

// seen + a reply's num, in wrapping 32-bit arithmetic: a reply may announce any num.
int32_t counted(int32_t seen, int32_t num) {
  return static_cast<int32_t>(static_cast<uint32_t>(seen) + static_cast<uint32_t>(num));
}

}  // namespace

// --- Pointer fields -------------------------------------------------------------------------

NM_RECORD_FIELD_READ_DEFINED(PD_MONGO_CURSOR, NM_STRUCT_FIELD<PD_MONGO_REPLY>, reply, REPLY_OFFSET)
NM_RECORD_FIELD_DEFINED(PD_MONGO_CURSOR, NM_STRUCT_FIELD<PD_MONGO>, conn, set_conn, CONN_OFFSET)
NM_RECORD_FIELD_DEFINED(PD_MONGO_CURSOR, NM_CHARS_FIELD, ns, set_ns, NS_OFFSET)
NM_RECORD_FIELD_DEFINED(PD_MONGO_CURSOR, NM_STRUCT_FIELD<PD_BSON>, query, set_query, QUERY_OFFSET)
NM_RECORD_FIELD_DEFINED(PD_MONGO_CURSOR, NM_STRUCT_FIELD<PD_BSON>, fields, set_fields,
                        FIELDS_OFFSET)

// --- Preparing ------------------------------------------------------------------------------

void PD_MONGO_CURSOR::cursor_struct_init(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                         const NM_POINTER_BASE& ns) {
  void* record = ensured_c_pointer();
  memset(nm_bytes_at(record, C_SIZE), 0, C_SIZE);
  set_conn(conn);
  const int32_t n = strlen(ns) + 1;
  const NM_VOID_POINTER copy = wire_alloc(n);
  strncpy(copy, ns, static_cast<uint32_t>(n));
  set_ns(copy);
  current2().set_buffer(NM_INTEGER_8_POINTER());
}

int32_t PD_MONGO_CURSOR::check_cursor_document(const NM_CLASS_POINTER<PD_MONGO_CURSOR>& cursor,
                                               const NM_CLASS_POINTER<PD_BSON>& document) {
  void* record = cursor.c_pointer;
  int32_t code = PC_MONGO_ERROR_T::no_error;
  if (PD_BSON::finished_at(document.c_pointer) == 0) {
    code = PC_MONGO_ERROR_T::document_unfinished;
  } else if ((PD_BSON::error_flags_at(document.c_pointer) & PD_BSON::ERROR_BAD_UTF8) != 0) {
    code = PC_MONGO_ERROR_T::document_invalid;
  } else {
    return 0;
  }
  set_err_at(record, PC_MONGO_CURSOR_ERROR_T::document_rejected);
  PD_MONGO::set_err_at(conn_at(record).c_pointer, code);
  return -1;
}

// --- The exchanges --------------------------------------------------------------------------

int32_t PD_MONGO_CURSOR::send_query() {
  void* record = internal_c_pointer;
  const NM_CLASS_POINTER<PD_MONGO> conn = this->conn();
  conn.item().clear_connection_error();
  // A reply held from an earlier attempt (an error reply after query_failed) is released before
  // the query goes out again, so that the new reply does not leak it.
  release_reply(*this);

  const NM_CLASS_POINTER<PD_MONGO_CURSOR> self = nm_class_pointer_at<PD_MONGO_CURSOR>(record);
  if (query().is_null()) {
    set_query(wire_empty_document());
  } else if (check_cursor_document(self, query()) == -1) {
    return -1;
  }
  if (fields().is_null()) {
    set_fields(wire_empty_document());
  } else if (check_cursor_document(self, fields()) == -1) {
    return -1;
  }

  P_SRC_BSON_STATIC bson;
  const NM_CLASS_POINTER<PD_BSON> query_document = query();
  const NM_CLASS_POINTER<PD_BSON> fields_document = fields();
  const NM_INTEGER_8_POINTER ns = this->ns();
  const int32_t n = strlen(ns);
  const int32_t q = bson.document_size(query_document);
  const int32_t f = bson.document_size(fields_document);
  const int32_t len = QUERY_FIXED_LENGTH + n + q + f;
  const NM_CLASS_POINTER<PD_MONGO_MESSAGE> message = new_message(len, OP_QUERY);
  NM_INTEGER_8_POINTER p = nm_bytes_at(message.c_pointer, PD_MONGO_MESSAGE::DATA_OFFSET, len);
  p = buffer_append_4(p, nm_bytes_at(record, OPTIONS_OFFSET, 4));
  p = buffer_append(p, ns, n + 1);
  p = buffer_append_4(p, nm_bytes_at(record, SKIP_OFFSET, 4));
  p = buffer_append_4(p, nm_bytes_at(record, LIMIT_OFFSET, 4));
  p = buffer_append(p, PD_BSON::buffer_pointer_at(query_document.c_pointer), q);
  p = buffer_append(p, PD_BSON::buffer_pointer_at(fields_document.c_pointer), f);
  bson.fatal_unless_ok(p.c_pointer == nm_offset(message.c_pointer, len) ? 1 : 0,
                       NM_KEPT_LITERAL("query building fail!"));

  const int32_t request_id = PD_MONGO_HEADER::id_at(message.c_pointer);
  if (send_message(conn, message) == -1) return -1;
  if (receive_reply(conn, reply_slot(record), request_id) != 0) return -1;

  hand_out(reply_address(record));
  if (refused_as_failure(*this, conn)) return -1;
  set_seen(counted(seen(), num_of(reply_address(record))));
  set_flags(flags() | QUERY_SENT);
  return 0;
}

int32_t PD_MONGO_CURSOR::fetch_more() {
  void* record = internal_c_pointer;
  const int32_t limit = this->limit();
  if (limit > 0 && seen() >= limit) {
    set_err(PC_MONGO_CURSOR_ERROR_T::no_more_documents);
    return -1;
  }
  const NM_CLASS_POINTER<PD_MONGO_REPLY> held = reply();
  if (held.is_null()) {
    set_err(PC_MONGO_CURSOR_ERROR_T::no_reply);
    return -1;
  }
  if (cursor_id_of(held.c_pointer) == 0) {
    set_err(PC_MONGO_CURSOR_ERROR_T::no_more_documents);
    return -1;
  }

  const NM_INTEGER_8_POINTER ns = this->ns();
  const int32_t n = strlen(ns);
  int32_t wanted = limit > 0 ? nm_sub32(limit, seen()) : 0;
  const NM_CLASS_POINTER<PD_MONGO_MESSAGE> message =
      new_message(GET_MORE_FIXED_LENGTH + n, OP_GET_MORE);
  NM_INTEGER_8_POINTER p =
      nm_bytes_at(message.c_pointer, PD_MONGO_MESSAGE::DATA_OFFSET, GET_MORE_FIXED_LENGTH + n);
  p = buffer_append_4(p, int_zero_cell()->value());
  p = buffer_append(p, ns, n + 1);
  p = buffer_append_4(p, nm_bytes_at(&wanted, 4));
  p = buffer_append_8(
      p, nm_bytes_at(held.c_pointer,
                     PD_MONGO_REPLY::FIELDS_OFFSET + PD_MONGO_REPLY_FIELDS::CURSOR_ID_OFFSET, 8));

  release_reply(*this);

  const NM_CLASS_POINTER<PD_MONGO> conn = this->conn();
  const int32_t request_id = PD_MONGO_HEADER::id_at(message.c_pointer);
  if (send_message(conn, message) == -1 ||
      receive_reply(conn, reply_slot(record), request_id) != 0) {
    close_cursor();
    return -1;
  }
  hand_out(reply_address(record));
  if (refused_as_failure(*this, conn)) return -1;
  set_seen(counted(seen(), num_of(reply_address(record))));
  return 0;
}

// --- The walk -------------------------------------------------------------------------------

namespace {

// Makes the cursor's current document (the embedded record at `current`) the one at `at`
// inside its reply, when it lies wholly inside; otherwise the walk ends there with
// reply_malformed. 0 or -1. The walk writes the record's buffer and finished fields in place:
// it runs once per document.
int32_t place_current(void* record, void* current, const void* reply, const void* at) {
  if (wire_reply::fitting_document_size(at, reply_end(reply)) == 0) {
    PD_MONGO_CURSOR::set_err_at(record, PC_MONGO_CURSOR_ERROR_T::reply_malformed);
    return -1;
  }
  nm_set_address_field(current, PD_BSON::BUFFER_OFFSET, at);
  PD_BSON::set_finished_at(current, 1);
  return 0;
}

}  // namespace

int32_t PD_MONGO_CURSOR::advance() {
  void* record = internal_c_pointer;
  // A record released by its own close (FREE_RECORD_ON_CLOSE) walks no further.
  if (record == nullptr) return -1;
  if ((flags_at(record) & QUERY_SENT) == 0 && send_query() != 0) return -1;
  const void* reply = reply_address(record);
  if (reply == nullptr) return -1;
  if (num_of(reply) == 0) {
    if (cursor_id_of(reply) == 0) return -1;
    if (fetch_more() != 0) return -1;
    reply = reply_address(record);
    if (num_of(reply) == 0) return -1;
  }

  void* current = current2_address_at(record);
  const void* buffer = nm_address_field(current, PD_BSON::BUFFER_OFFSET);
  if (buffer == nullptr) return place_current(record, current, reply, first_document_of(reply));

  // The current document was checked when it was handed out: its end lies inside the reply.
  const void* next = nm_offset(buffer, NM_INTEGER_32_POINTER::c_read(buffer, 0));
  if (reinterpret_cast<uintptr_t>(next) < reinterpret_cast<uintptr_t>(reply_end(reply))) {
    return place_current(record, current, reply, next);
  }

  if (fetch_more() != 0) return -1;
  reply = reply_address(record);
  if (num_of(reply) == 0) {
    if (cursor_id_of(reply) != 0) set_err_at(record, PC_MONGO_CURSOR_ERROR_T::awaiting_data);
    return -1;
  }
  return place_current(record, current, reply, first_document_of(reply));
}

int32_t PD_MONGO_CURSOR::close_cursor() {
  void* record = internal_c_pointer;
  // Already closed and released (by a failed get more, or an earlier close): nothing is left.
  if (record == nullptr) return 0;
  int32_t result = 0;
  const NM_CLASS_POINTER<PD_MONGO_REPLY> held = reply();
  if (!held.is_null() && cursor_id_of(held.c_pointer) != 0) {
    const NM_CLASS_POINTER<PD_MONGO_MESSAGE> message =
        new_message(KILL_CURSORS_LENGTH, OP_KILL_CURSORS);
    NM_INTEGER_8_POINTER p =
        nm_bytes_at(message.c_pointer, PD_MONGO_MESSAGE::DATA_OFFSET, KILL_CURSORS_LENGTH);
    p = buffer_append_4(p, int_zero_cell()->value());
    p = buffer_append_4(p, int_one_cell()->value());
    p = buffer_append_8(
        p, nm_bytes_at(held.c_pointer,
                       PD_MONGO_REPLY::FIELDS_OFFSET + PD_MONGO_REPLY_FIELDS::CURSOR_ID_OFFSET, 8));
    result = send_message(conn(), message);
  }
  release_reply(*this);
  wire_free(ns());
  set_ns(NM_INTEGER_8_POINTER());
  if ((flags() & FREE_RECORD_ON_CLOSE) != 0) {
    // The record goes back through the hook; this object no longer holds (or owns) it, so its
    // own release does not free it a second time.
    wire_free(nm_bytes_at(record, C_SIZE));
    internal_c_pointer = nullptr;
    is_allocated_memory = false;
  }
  return result;
}
