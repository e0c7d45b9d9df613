// The connection record: host, socket, limits, flags and the error state of one connection.
//
// A C structure of 304 bytes, alignment 4 (native i386 layout). A record made by default
// creation (nm_new_struct<PD_MONGO>()) holds undefined bytes until open_connection, which runs
// connection_struct_init first.
//
// Error state: every routine that can fail answers 0 or -1 and leaves the reason in `err`
// (PC_MONGO_ERROR_T), `errno_code` and the 128-byte `errstr`; `last_error_code` and
// `lasterrstr` hold the server's last error answer. A successful operation does not reset it:
// read it only after a result of -1. It is cleared before every query and by
// release_connection.
//
// Ownership: the record owns its `primary` host record (from open_connection to
// release_connection) and a `replset` record when one is stored (nothing in the system stores
// one). The socket is closed by release_connection (disconnect_socket). The record's own block
// belongs to the object that made it.
#ifndef BRINDLE_CLIENT_PD_MONGO_H
#define BRINDLE_CLIENT_PD_MONGO_H

#include <cstdint>

#include "client/p_src_env_static.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo_host_port.h"
#include "client/pd_mongo_replset.h"
#include "client/pd_mongo_write_concern.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer_pointer.h"
#include "memory/nm_utilities.h"

class PD_BSON;
class PD_BSON_ITERATOR;

// NM_UTILITIES, S_STRING_STATIC and S_STDLIB_STATIC come through P_SRC_MONGO_STATIC: a second
// direct copy of an empty base that a unit already brings would be ambiguous.
class PD_MONGO : public NM_CLASS_SKELETON<PD_MONGO>,
                 public P_SRC_MONGO_STATIC,
                 public P_SRC_ENV_STATIC {
 public:
  static constexpr const char* NAME = "PD_MONGO";
  static constexpr int32_t C_SIZE = 304;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t PRIMARY_OFFSET               = 0;   // bytes 0-3: mongo_host_port *primary
  static constexpr int32_t REPLSET_OFFSET               = 4;   // bytes 4-7: mongo_replset *replset
  static constexpr int32_t SOCKET_FD_OFFSET             = 8;   // bytes 8-11: int socket_fd
  static constexpr int32_t UNNAMED_12_OFFSET            = 12;  // bytes 12-15: int (no name, never used)
  static constexpr int32_t UNNAMED_16_OFFSET            = 16;  // bytes 16-19: int (no name, never used)
  static constexpr int32_t OPERATION_TIMEOUT_MS_OFFSET  = 20;  // bytes 20-23: int operation_timeout_ms
  static constexpr int32_t MAX_DOCUMENT_SIZE_OFFSET     = 24;  // bytes 24-27: int max_document_size
  static constexpr int32_t IS_CONNECTED_OFFSET          = 28;  // bytes 28-31: int is_connected
  static constexpr int32_t DEFAULT_WRITE_CONCERN_OFFSET = 32;  // bytes 32-35: mongo_write_concern *default_write_concern
  static constexpr int32_t ERR_OFFSET                   = 36;  // bytes 36-39: int err
  static constexpr int32_t ERRNO_CODE_OFFSET            = 40;  // bytes 40-43: int errno_code
  static constexpr int32_t ERRSTR_OFFSET                = 44;  // bytes 44-171: char errstr[128]
  static constexpr int32_t LAST_ERROR_CODE_OFFSET       = 172; // bytes 172-175: int last_error_code
  static constexpr int32_t LASTERRSTR_OFFSET            = 176; // bytes 176-303: char lasterrstr[128]
  // clang-format on
  static constexpr int32_t ERRSTR_COUNT = 128;
  static constexpr int32_t LASTERRSTR_COUNT = 128;

  // The largest document a write accepts until the server announces its own.
  static constexpr int32_t DEFAULT_MAX_DOCUMENT_SIZE = 4194304;
  // The longest host text the host record holds (its 255-byte field with the NUL).
  static constexpr int32_t MAX_HOST_LENGTH = 254;

  // --- Field accessors (inline, here; the pointer fields and the text addresses in
  // client/pd_mongo.cc) ------------------------------------------------------------------------
  // On the record object (at internal_c_pointer + offset, not ensured) and, as the *_at forms,
  // on the C address of a record. Pointer fields read as new structure pointers of unknown
  // extent and are written from any pointer object's c_pointer.

  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, socket_fd, set_socket_fd, SOCKET_FD_OFFSET)
  NM_RECORD_FIELD_READ(NM_VALUE_FIELD<int32_t>, operation_timeout_ms, OPERATION_TIMEOUT_MS_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, max_document_size, set_max_document_size,
                  MAX_DOCUMENT_SIZE_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, is_connected, set_is_connected, IS_CONNECTED_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, err, set_err, ERR_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, errno_code, set_errno_code, ERRNO_CODE_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, last_error_code, set_last_error_code,
                  LAST_ERROR_CODE_OFFSET)
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_MONGO_HOST_PORT>, primary, set_primary)
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_MONGO_REPLSET>, replset, set_replset)
  NM_RECORD_FIELD_READ_DECLARED(NM_STRUCT_FIELD<PD_MONGO_WRITE_CONCERN>, default_write_concern)

  // The addresses of the two text fields.
  static NM_INTEGER_8_POINTER errstr_at(void* record);
  static NM_INTEGER_8_POINTER lasterrstr_at(void* record);

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_8_ARRAY& errstr() { return array_view(errstr_view_, ERRSTR_OFFSET, ERRSTR_COUNT); }
  NM_INTEGER_8_ARRAY& lasterrstr() {
    return array_view(lasterrstr_view_, LASTERRSTR_OFFSET, LASTERRSTR_COUNT);
  }

  // --- Error state (client/pd_mongo.cc) -------------------------------------------------------

  // Zeroes all 304 bytes, then max_document_size := 4194304.
  void connection_struct_init();
  // err := code, errno_code := number; then, when `message` holds a text, errstr := its first
  // 127 characters and a NUL (bytes of errstr past the copied ones keep their content). The
  // message may lie over errstr itself (its own text, or a tail of it).
  void set_connection_error(int32_t code, const NM_POINTER_BASE& message, int32_t number);
  // err, errno_code, last_error_code := 0; both texts zeroed.
  void clear_connection_error();
  // Copies the server's error text at the element `iterator` stands on (a string or symbol;
  // the empty text for any other type) into lasterrstr, at most 127 characters and a NUL, and
  // then the answer's "code" into last_error_code (value_as_int; 0 when there is none; kept
  // when it is null). The iterator is left on "code" (or at the end). A stored text length
  // below 1, past the end of the answer, or without its NUL inside the answer copies only the
  // bytes that lie inside the answer's element, never more than 127 and always with a NUL.
  void record_server_error(PD_BSON_ITERATOR& iterator, const NM_CLASS_POINTER<PD_BSON>& answer);

  // --- Lifecycle (client/pd_mongo_lifecycle.cc) -----------------------------------------------

  // Opens the connection to `host` (a C string) and `port` and checks that the server is the
  // master. The record is initialised first (connection_struct_init); a host text longer than
  // 254 characters is refused then, before anything is allocated or resolved (-1, err
  // host_too_long, errstr "Host name too long; the limit is 254 characters.", errno_code 0).
  // Otherwise primary := a new host record (host copied with its NUL, port, next null), then
  // tcp_connect and query_master_status. The host text is taken before the record is
  // initialised, so it may lie in the record itself. 0 when connected to a master; -1 with the
  // error state of the failed step. The host record, and the socket after a failed master check,
  // stay until release_connection.
  int32_t open_connection(const NM_POINTER_BASE& host, int32_t port);
  // Runs {"ismaster": 1} on "admin"; max_document_size := the answer's "maxBsonObjectSize"
  // (value_as_int) or 4194304 when absent, whether or not the server is the master. 0 when
  // "ismaster" is true; -1 with err not_master when it is missing or false, or with the error state
  // of the failed command.
  int32_t query_master_status(const NM_CLASS_POINTER<PD_MONGO>& conn);
  // Closes the socket when connected (disconnect_socket), and also a descriptor that a broken
  // pipe left in socket_fd (socket_fd := 0); releases a replica-set record and its lists,
  // releases the host record (primary := null) and clears the error state. The record itself
  // stays. Harmless when repeated.
  void release_connection();
  // Frees every node of the host list whose head field is at `list`, then head := null.
  void free_host_list(const NM_POINTER_POINTER<PD_MONGO_HOST_PORT>& list);
  // When connected: a replica set's primary_connected := 0 and its hosts list released, then
  // close(socket_fd), socket_fd := 0, is_connected := 0. Does nothing when not connected (also
  // after a broken pipe, whose descriptor stays in socket_fd).
  void disconnect_socket();

  // --- Writes (client/mongo_insert.cc) --------------------------------------------------------

  // Inserts the finished `document` into `ns`: namespace check, document check (write rules),
  // choice of write concern (`write_concern`, which may be a null pointer, else the default),
  // one insert message; with a concern, the last-error check (confirm_write). 0, or -1 with the
  // reason in the error state. The document stays the caller's.
  int32_t insert_document(const NM_POINTER_BASE& ns, const NM_CLASS_POINTER<PD_BSON>& document,
                          const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>& write_concern);
  // The document test of a write, in this order: larger than max_document_size
  // (document_too_large), not finished (document_unfinished), not valid UTF-8
  // (document_invalid), and only when `write` is not 0 a key holding '.' or an unallowed
  // leading '$' (document_invalid). The first failing test sets err and answers -1; passing sets
  // err := 0 (errstr left as it was) and answers 0.
  int32_t check_document_for_connection(const NM_CLASS_POINTER<PD_BSON>& document, int32_t write);

 private:
  NM_VIEW<NM_INTEGER_8_ARRAY> errstr_view_;
  NM_VIEW<NM_INTEGER_8_ARRAY> lasterrstr_view_;
};

#endif
