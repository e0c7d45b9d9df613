// The wire-client unit: the functions and globals of the wire client that are not routines of
// one record. Wire messages (new_message, the append routines, send_message), the commands
// (fetch_first_match, execute_command, run_single_int_command, command_namespace_of), the
// namespace check, and the write-concern steps of an insert (select_write_concern,
// confirm_write). Its definitions lie in several files of client/; each section below names
// the file that defines it.
//
// The unit has no fields. PD_MONGO and PD_MONGO_CURSOR derive from it, so its routines run on a
// connection or cursor object; the object they run on is not used, the connection is passed
// explicitly. Its globals are cells made on first use and kept for the run.
//
// Results follow C: 0 for success, -1 for failure with the reason in the connection's error
// state. Every block comes from the BSON unit's alloc_or_fail and goes back through its
// free_via_hook, so a failed allocation takes the library's fatal path.
#ifndef BRINDLE_CLIENT_P_SRC_MONGO_STATIC_H
#define BRINDLE_CLIENT_P_SRC_MONGO_STATIC_H

#include <cstdint>

#include "memory/nm_array.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"
#include "system/s_stdlib_static.h"
#include "system/s_string_static.h"

class PD_BSON;
class PD_MONGO;
class PD_MONGO_MESSAGE;
class PD_MONGO_WRITE_CONCERN;

class P_SRC_MONGO_STATIC : public NM_UTILITIES, public S_STRING_STATIC, public S_STDLIB_STATIC {
 public:
  // Opcodes of the messages the client sends.
  static constexpr int32_t OP_INSERT = 2002;
  static constexpr int32_t OP_QUERY = 2004;
  static constexpr int32_t OP_GET_MORE = 2005;
  static constexpr int32_t OP_KILL_CURSORS = 2007;

  // The longest namespace the check accepts.
  static constexpr int32_t MAX_NAMESPACE_LENGTH = 128;

  // --- Globals (the cells here; their makers in client/mongo_message.cc) ----------------------

  // One-element int32 arrays holding 0 and 1: the constant words that message bodies copy.
  NM_CELL(NM_INTEGER_32_ARRAY, int_zero_cell, make_int_zero_cell)
  NM_CELL(NM_INTEGER_32_ARRAY, int_one_cell, make_int_one_cell)

  // --- Messages (client/mongo_message.cc) -----------------------------------------------------
  //
  // A message is one block of exactly its header's `len` bytes: the 16-byte header, then the
  // body. It belongs to the code that made it until send_message, which releases it in every
  // case.

  // A new message of `len` bytes from alloc_or_fail (not cleared) with its header written:
  // len, id := the C library's rand, response_to := 0, op. REQUIRES: len >= 16.
  NM_CLASS_POINTER<PD_MONGO_MESSAGE> new_message(int32_t len, int32_t op);
  // The general form: a fresh id is drawn when `id` is 0.
  NM_CLASS_POINTER<PD_MONGO_MESSAGE> new_message(int32_t len, int32_t id, int32_t response_to,
                                                 int32_t op);

  // Copy 4, 8 or `n` bytes from `source` to `dest` and answer a char pointer at dest + 4, + 8
  // or + n. No bound is tested: the caller built the message with exactly the room it fills.
  NM_INTEGER_8_POINTER buffer_append_4(const NM_INTEGER_8_POINTER& dest,
                                       const NM_POINTER_BASE& source);
  NM_INTEGER_8_POINTER buffer_append_8(const NM_INTEGER_8_POINTER& dest,
                                       const NM_POINTER_BASE& source);
  NM_INTEGER_8_POINTER buffer_append(const NM_INTEGER_8_POINTER& dest,
                                     const NM_POINTER_BASE& source, int32_t n);

  // Writes the message on conn's socket in two writes, a 16-byte little-endian header image and
  // then the body (len - 16 bytes from message + 16), and releases the message. 0, or the -1 of
  // write_all (err io_failure and its text in the connection).
  int32_t send_message(const NM_CLASS_POINTER<PD_MONGO>& conn,
                       const NM_CLASS_POINTER<PD_MONGO_MESSAGE>& message);

  // --- Commands (client/mongo_command.cc) -----------------------------------------------------

  // A one-shot query for the first document of `ns` matching `query` with the field selector
  // `fields` (both finished documents), through a local cursor with limit 1. 0 when a document
  // came back: with a non-null `out` the record at out is overwritten (not read first) with a
  // new finished document owning a copy of it. -1 when the query could not be sent, the reply
  // not read, the server answered "$err" or no document; the cursor left the connection's
  // error state (the query clears it first). The cursor is closed in every case.
  int32_t fetch_first_match(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& ns,
                            const NM_CLASS_POINTER<PD_BSON>& query,
                            const NM_CLASS_POINTER<PD_BSON>& fields,
                            const NM_CLASS_POINTER<PD_BSON>& out);
  // Runs `command` (a finished document) on `db`.$cmd. 0 when the answer has a true "ok": with a
  // non-null `out` the record at out becomes the answer (the caller owns and releases it),
  // otherwise the answer is released. -1 when the query failed (error state as it left it) or
  // with err command_failed when "ok" is missing or false (the answer released).
  int32_t execute_command(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& db,
                          const NM_CLASS_POINTER<PD_BSON>& command,
                          const NM_CLASS_POINTER<PD_BSON>& out);
  // Builds {name: value} (value as int32), runs it with execute_command and releases it. With a
  // non-null `out` the answer record is copied there, also on failure (then it holds no
  // buffer); otherwise it is released. Answers execute_command's result.
  int32_t run_single_int_command(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& db,
                                 const NM_POINTER_BASE& name, int32_t value,
                                 const NM_CLASS_POINTER<PD_BSON>& out);
  // The command namespace of `ns` ("db.coll" gives "db.$cmd"): a new C string from
  // alloc_or_fail that the caller releases with free_via_hook. REQUIRES: ns holds a '.'.
  NM_INTEGER_8_POINTER command_namespace_of(const NM_POINTER_BASE& ns);

  // --- Namespaces (client/mongo_namespace.cc) -------------------------------------------------

  // Checks the namespace text `ns` (database, '.', collection) by the rules in order; the first
  // broken rule decides the message. 0 when it passes (the error state untouched); -1 with
  // err namespace_invalid, errstr the rule's message and errno_code 0 when it is refused. Touches
  // no socket and leaves nothing allocated.
  int32_t check_namespace(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& ns);

  // --- Write concerns (client/mongo_insert.cc) ------------------------------------------------

  // Stores through `out` (a one-element pointer slot) the concern to use: `custom` when not null,
  // else the connection's default_write_concern when not null, else nothing. -1 with err
  // write_concern_unfinished and "Must call mongo_write_concern_finish() before using
  // *write_concern." when the chosen concern has no command document; 0 otherwise.
  int32_t select_write_concern(const NM_CLASS_POINTER<PD_MONGO>& conn,
                               const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>& custom,
                               const NM_POINTER_BASE& out);
  // Asks the server for the outcome of the last write on ns's database: the concern's command
  // document as a one-shot query on "<db>.$cmd". 0 when the answer reports no error string; -1
  // with err write_failed, "See conn->lasterrstr for details." and the server's text and code in
  // lasterrstr / last_error_code when "$err" or "err" is a string; -1 with the error state the
  // failed exchange left when no answer came.
  int32_t confirm_write(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& ns,
                        const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>& write_concern);

 private:
  static NM_INTEGER_32_ARRAY make_int_zero_cell();
  static NM_INTEGER_32_ARRAY make_int_one_cell();
};

#endif
