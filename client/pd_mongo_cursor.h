// The cursor record: one query on one namespace and the batch it is walking.
//
// A C structure of 200 bytes, alignment 4 (native i386 layout).
//
// Use: create the record (default creation, or a local), cursor_struct_init, optionally store
// `query`, `fields`, `limit`, then advance until it answers -1, reading current2 after each 0,
// then close_cursor once. The cursor owns `reply` (the batch it walks) and `ns` (its copy of the
// namespace); `conn`, `query` and `fields` are borrowed and must outlive it.
//
// current2 points into `reply`: the document it shows is valid until the next batch is fetched
// or the cursor closes. A document is handed out only when it lies wholly inside its reply:
// declared size at least 5 and its last byte inside the reply's length. A reply whose
// documents do not tile it ends the walk at the first document that does not fit: advance
// answers -1 with err reply_malformed, never hands out that document or any after it, and
// never loops.
#ifndef BRINDLE_CLIENT_PD_MONGO_CURSOR_H
#define BRINDLE_CLIENT_PD_MONGO_CURSOR_H

#include <cstdint>

#include "bson/pd_bson.h"
#include "client/p_src_env_static.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer_pointer.h"
#include "memory/nm_utilities.h"
// The connection accessors answer structure pointers over PD_MONGO, which need its class.
#include "client/pd_mongo.h"
#include "client/pd_mongo_reply.h"
#include "memory/nm_bytes.h"

class PD_MONGO_CURSOR : public NM_CLASS_SKELETON<PD_MONGO_CURSOR>,
                        public P_SRC_MONGO_STATIC,
                        public P_SRC_ENV_STATIC {
 public:
  static constexpr const char* NAME = "PD_MONGO_CURSOR";
  static constexpr int32_t C_SIZE = 200;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t REPLY_OFFSET    = 0;   // bytes 0-3: mongo_reply *reply (owned)
  static constexpr int32_t CONN_OFFSET     = 4;   // bytes 4-7: mongo *conn
  static constexpr int32_t NS_OFFSET       = 8;   // bytes 8-11: char *ns (owned)
  static constexpr int32_t FLAGS_OFFSET    = 12;  // bytes 12-15: int flags
  static constexpr int32_t SEEN_OFFSET     = 16;  // bytes 16-19: int seen
  static constexpr int32_t CURRENT2_OFFSET = 20;  // bytes 20-175: bson current2: the current document
  static constexpr int32_t ERR_OFFSET      = 176; // bytes 176-179: int err
  static constexpr int32_t QUERY_OFFSET    = 180; // bytes 180-183: bson *query
  static constexpr int32_t FIELDS_OFFSET   = 184; // bytes 184-187: bson *fields
  static constexpr int32_t OPTIONS_OFFSET  = 188; // bytes 188-191: int options
  static constexpr int32_t LIMIT_OFFSET    = 192; // bytes 192-195: int limit
  static constexpr int32_t SKIP_OFFSET     = 196; // bytes 196-199: int skip
  // clang-format on

  // The bits of `flags`.
  static constexpr int32_t FREE_RECORD_ON_CLOSE = 1;  // close_cursor also releases the record
  static constexpr int32_t QUERY_SENT = 2;

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_cursor_19";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {
      {"reply", REPLY_OFFSET},     {"conn", CONN_OFFSET},   {"ns", NS_OFFSET},
      {"flags", FLAGS_OFFSET},     {"seen", SEEN_OFFSET},   {"current2", CURRENT2_OFFSET},
      {"err", ERR_OFFSET},         {"query", QUERY_OFFSET}, {"fields", FIELDS_OFFSET},
      {"options", OPTIONS_OFFSET}, {"limit", LIMIT_OFFSET}, {"skip", SKIP_OFFSET}};

  // --- Field accessors (inline, here; the pointer fields in client/pd_mongo_cursor.cc) ------
  // On the record object (not ensured) and, as the *_at forms, on the C address of a record.
  // `options` and `skip` are reached only through field_offset.

  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, flags, set_flags, FLAGS_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, seen, set_seen, SEEN_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, err, set_err, ERR_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, limit, set_limit, LIMIT_OFFSET)
  // Pointer fields: read as new structure pointers (ns as a char pointer) of unknown extent,
  // written from any pointer object's address.
  NM_RECORD_FIELD_READ_DECLARED(NM_STRUCT_FIELD<PD_MONGO_REPLY>, reply)
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_MONGO>, conn, set_conn)
  NM_RECORD_FIELD_DECLARED(NM_CHARS_FIELD, ns, set_ns)
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_BSON>, query, set_query)
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_BSON>, fields, set_fields)

  // The address of the embedded current document.
  static void* current2_address_at(void* record) { return nm_offset(record, CURRENT2_OFFSET); }

  // Views of the embedded fields: made over this object's block on first use and kept.
  PD_BSON& current2() { return structure_view(current2_view_, CURRENT2_OFFSET); }

  // --- The walk (client/pd_mongo_cursor.cc) ---------------------------------------------------

  // Prepares the record for a query on `ns` (a C string) through `conn`: all 200 bytes zeroed,
  // conn stored, ns copied into a block of its own, current2's buffer null.
  void cursor_struct_init(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& ns);
  // The test of a query or field selector before it is sent: not finished gives cursor err
  // document_rejected and connection err document_unfinished; not valid UTF-8 cursor err
  // document_rejected and connection err document_invalid; -1 then, else 0.
  int32_t check_cursor_document(const NM_CLASS_POINTER<PD_MONGO_CURSOR>& cursor,
                                const NM_CLASS_POINTER<PD_BSON>& document);
  // 0 when current2 holds the next document; -1 at the end of the results (err
  // no_more_documents) or on a failure: err no_reply, awaiting_data, query_failed,
  // document_rejected or reply_malformed, or the connection's error state after a socket
  // failure. After a close that released the record (FREE_RECORD_ON_CLOSE) it answers -1 and
  // touches nothing.
  int32_t advance();
  // Sends the query (clearing the connection's error state first) and reads the first reply.
  // A reply held from an earlier failed attempt is released before the query goes out again.
  // A first reply that has CursorNotFound or QueryFailure in its flag, or is a single "$err"
  // document, is released unwalked: -1 with err query_failed, the server's text and code
  // recorded in the connection when it sent them; query_sent stays clear, so a further
  // advance asks again.
  int32_t send_query();
  // Asks for the next batch (get more) when the limit is not reached and the server holds a
  // cursor; the held batch is released first. A failed exchange (socket, or a refused reply)
  // closes the cursor. A reply that has CursorNotFound or QueryFailure in its flag, or is a
  // single "$err" document, is released unwalked: -1 with err query_failed, the server's text
  // and code recorded when it sent them.
  int32_t fetch_more();
  // Kills the server cursor when the held reply names one (the send result is the answer,
  // else 0), releases reply and ns (set to null), and the record itself when
  // FREE_RECORD_ON_CLOSE is set. A second close sends and frees nothing and answers 0, also
  // when the first released the record.
  int32_t close_cursor();

  // --- Reading a reply (client/mongo_message.cc) -----------------------------------------------

  // Reads one reply from conn's socket into one block of exactly its length and stores its
  // address through `out` (a reply-pointer field). The reply must answer the request whose id
  // is `request_id` (its response_to) and be a reply (opcode 1). 0 on success. A refused reply
  // (wire_reply::check_frame) closes the connection (disconnect_socket), records io_failure
  // with errno_code 0 and a text naming the refusal, and sets this cursor's err to
  // reply_malformed; the answer is reply_size_invalid for a length outside 36..67108864 and -1
  // for a reply that does not answer the request (nothing allocated either way). -1 after a
  // failed read (err io_failure; a block already taken is released). out is written only on
  // success.
  int32_t receive_reply(const NM_CLASS_POINTER<PD_MONGO>& conn,
                        const NM_POINTER_POINTER<PD_MONGO_REPLY>& out, int32_t request_id);

 private:
  NM_VIEW<PD_BSON> current2_view_;
};

#endif
