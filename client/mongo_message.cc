// Wire messages: building one in a block of its exact length, sending it in two writes, and
// reading a reply into one block of its exact length.
//
// Every message starts with the 16-byte header: len (4), id (4), response_to (4), op (4), all
// little-endian (the host's own order on i386, so a field moves by a plain 4-byte copy). A
// reply follows its header with the 20-byte prefix: flag (4), cursor_id (8), start (4), num (4),
// and then its documents up to len.
#include "client/p_src_env_static.h"
#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_header.h"
#include "client/pd_mongo_message.h"
#include "client/pd_mongo_reply.h"
#include "client/pd_mongo_reply_fields.h"
#include "client/wire_reply_check.h"
#include "client/wire_support.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer_pointer.h"

// --- Constant cells -------------------------------------------------------------------------

NM_INTEGER_32_ARRAY P_SRC_MONGO_STATIC::make_int_zero_cell() {
  NM_INTEGER_32_ARRAY cell = nm_new_array<NM_INTEGER_32_ARRAY>({1});
  cell.put_at(0, 0);
  return cell;
}

NM_INTEGER_32_ARRAY P_SRC_MONGO_STATIC::make_int_one_cell() {
  NM_INTEGER_32_ARRAY cell = nm_new_array<NM_INTEGER_32_ARRAY>({1});
  cell.put_at(1, 0);
  return cell;
}

// --- Building -------------------------------------------------------------------------------

NM_CLASS_POINTER<PD_MONGO_MESSAGE> P_SRC_MONGO_STATIC::new_message(int32_t len, int32_t op) {
  return new_message(len, 0, 0, op);
}

NM_CLASS_POINTER<PD_MONGO_MESSAGE> P_SRC_MONGO_STATIC::new_message(int32_t len, int32_t id,
                                                                   int32_t response_to,
                                                                   int32_t op) {
  const NM_VOID_POINTER block = wire_alloc(len);
  void* message = block.c_pointer;
  PD_MONGO_HEADER::set_len_at(message, len);
  PD_MONGO_HEADER::set_id_at(message, id != 0 ? id : c_rand());
  PD_MONGO_HEADER::set_response_to_at(message, response_to);
  PD_MONGO_HEADER::set_op_at(message, op);
  return nm_class_pointer_at<PD_MONGO_MESSAGE>(message);
}

NM_INTEGER_8_POINTER P_SRC_MONGO_STATIC::buffer_append_4(const NM_INTEGER_8_POINTER& dest,
                                                         const NM_POINTER_BASE& source) {
  return buffer_append(dest, source, 4);
}

NM_INTEGER_8_POINTER P_SRC_MONGO_STATIC::buffer_append_8(const NM_INTEGER_8_POINTER& dest,
                                                         const NM_POINTER_BASE& source) {
  return buffer_append(dest, source, 8);
}

NM_INTEGER_8_POINTER P_SRC_MONGO_STATIC::buffer_append(const NM_INTEGER_8_POINTER& dest,
                                                       const NM_POINTER_BASE& source, int32_t n) {
  memcpy(dest, source, static_cast<uint32_t>(n));
  return dest.plus(n);
}

// --- Sending --------------------------------------------------------------------------------

int32_t P_SRC_MONGO_STATIC::send_message(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                         const NM_CLASS_POINTER<PD_MONGO_MESSAGE>& message) {
  void* m = message.c_pointer;
  // The header image, field by field in wire order.
  int32_t image[4] = {PD_MONGO_HEADER::len_at(m), PD_MONGO_HEADER::id_at(m),
                      PD_MONGO_HEADER::response_to_at(m), PD_MONGO_HEADER::op_at(m)};
  P_SRC_ENV_STATIC env;
  int32_t result =
      env.write_all(conn, nm_bytes_at(image, PD_MONGO_HEADER::C_SIZE), PD_MONGO_HEADER::C_SIZE);
  if (result == 0) {
    const int32_t body = image[0] - PD_MONGO_MESSAGE::DATA_OFFSET;
    result = env.write_all(conn, nm_bytes_at(m, PD_MONGO_MESSAGE::DATA_OFFSET, body), body);
  }
  wire_free(message);
  return result;
}

// --- Receiving ------------------------------------------------------------------------------

int32_t PD_MONGO_CURSOR::receive_reply(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                       const NM_POINTER_POINTER<PD_MONGO_REPLY>& out,
                                       int32_t request_id) {
  unsigned char frame[wire_reply::FRAME_SIZE] = {};
  int32_t result =
      read_exact(conn, nm_bytes_at(frame, PD_MONGO_HEADER::C_SIZE), PD_MONGO_HEADER::C_SIZE);
  if (result != 0) return result;
  result =
      read_exact(conn, nm_bytes_at(frame, PD_MONGO_HEADER::C_SIZE, PD_MONGO_REPLY_FIELDS::C_SIZE),
                 PD_MONGO_REPLY_FIELDS::C_SIZE);
  if (result != 0) return result;

  // A refused reply leaves its rest unread in the socket, so nothing read from it later would
  // be in step: the connection is closed, and the refusal shows on the cursor and the
  // connection.
  const wire_reply::FRAME_VERDICT verdict = wire_reply::check_frame(frame, request_id);
  if (verdict != wire_reply::FRAME_ACCEPTED) {
    PD_MONGO connection = conn.item();
    connection.disconnect_socket();
    connection.set_connection_error(
        PC_MONGO_ERROR_T::io_failure,
        verdict == wire_reply::FRAME_LENGTH_REFUSED
            ? NM_KEPT_LITERAL("Reply refused: its length is out of bounds.")
            : NM_KEPT_LITERAL("Reply refused: it does not answer the request."),
        0);
    set_err(PC_MONGO_CURSOR_ERROR_T::reply_malformed);
    return verdict == wire_reply::FRAME_LENGTH_REFUSED ? PC_MONGO_ERROR_T::reply_size_invalid : -1;
  }

  const auto len = static_cast<uint32_t>(PD_MONGO_HEADER::len_at(frame));
  const NM_VOID_POINTER block = wire_alloc(static_cast<int32_t>(len));
  void* reply = block.c_pointer;
  // The header and the prefix (flag, cursor_id, start and num), as they lie in the frame.
  memcpy(block, nm_bytes_at(frame, sizeof frame), wire_reply::FRAME_SIZE);

  const int32_t documents = static_cast<int32_t>(len) - PD_MONGO_REPLY::OBJS_OFFSET;
  result = read_exact(conn, nm_bytes_at(reply, PD_MONGO_REPLY::OBJS_OFFSET, documents), documents);
  if (result != 0) {
    wire_free(block);
    return result;
  }
  out.put(block);
  return 0;
}
