// Fuzz target: replies from a server, read by a cursor and walked with advance to the end.
//
// The input is what the server sends on the connection, replies one after another: the first
// answers the cursor's query, the next ones its get more requests. The bytes are written into
// one end of a socket pair (by a peer thread when they do not fit the socket's buffer) and the
// connection record reads the other end, so receive_reply reads them as from the network, in
// blocks of exactly each reply's length. A reply naming a server cursor makes the walk ask for
// more; closing the cursor then kills it. Every document advance hands out is checked to lie
// inside its reply, walked with every reader (document_walk.h) and printed, as the demo prints
// the listing. The cursor's limit is the input's length modulo 3 (0: none), so that the limit
// rules of get more are reached too.
//
// The only element types the iterator cannot step over end the process (exit status -5, the
// system's behaviour, also when the client looks up "$err" or "code" in an error answer). So
// before the bytes are sent, every element of such a type that a walk of a document the cursor
// can hand out would reach is made a terminator (document_walk.h).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "document_walk.h"
#include "fuzz_support.h"
#include "nm_pointer_pointer.h"
#include "pd_bson.h"
#include "pd_mongo.h"
#include "pd_mongo_cursor.h"
#include "pd_mongo_header.h"
#include "pd_mongo_reply.h"

using namespace fuzz_walk;

namespace {

const bool output_discarded = discard_standard_output();

constexpr uint32_t REPLY_PREFIX = PD_MONGO_REPLY::OBJS_OFFSET;  // header and reply fields
constexpr uint32_t LONGEST_REPLY = 64 * 1024 * 1024;           // what receive_reply accepts

int32_t le32_at(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Reads the stream as the cursor will, reply by reply, and ends the walks of every document
// it can hand out (each that lies wholly inside its reply, in order) at their unknown-type
// elements. False when one does not settle.
bool end_walks_in_replies(std::string& stream) {
  size_t at = 0;
  while (stream.size() - at >= REPLY_PREFIX) {
    const uint32_t len = static_cast<uint32_t>(le32_at(stream, at));
    if (len < REPLY_PREFIX || len > LONGEST_REPLY || len > stream.size() - at) break;
    const size_t end = at + len;
    for (size_t doc = at + REPLY_PREFIX; end - doc >= 5;) {
      const int32_t size = le32_at(stream, doc);
      if (size < 5 || static_cast<uint32_t>(size) > end - doc) break;
      if (!end_walks_at_unknown_types(nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(&stream[doc], size))) {
        return false;
      }
      doc += static_cast<uint32_t>(size);
    }
    at = end;
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The peer thread: writes `stream` while reading (and dropping) what the client sends, so
// that neither side waits for the other; then reads until the client closes its end.
void serve(int fd, const std::string& stream) {
  size_t done = 0;
  bool reading = true;
  while (reading) {
    pollfd wanted{fd, static_cast<short>(POLLIN | (done < stream.size() ? POLLOUT : 0)), 0};
    if (poll(&wanted, 1, -1) < 0) return;
    if ((wanted.revents & POLLOUT) != 0) {
      const ssize_t n = send(fd, stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        done = stream.size();
      } else {
        done += static_cast<size_t>(n);
      }
      if (done == stream.size()) shutdown(fd, SHUT_WR);
    }
    if ((wanted.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char sink[4096];
      const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) reading = false;
    }
  }
}

// The document the cursor shows, checked to lie inside the reply it holds, walked and printed.
void read_current(PD_MONGO_CURSOR& cursor) {
  const char* reply = static_cast<const char*>(cursor.reply().c_pointer);
  if (reply == nullptr) __builtin_trap();
  const char* reply_end = reply + PD_MONGO_HEADER::len_at(reply);
  PD_BSON& current = cursor.current2();
  char* document = static_cast<char*>(current.buffer_pointer().c_pointer);
  if (document < reply + REPLY_PREFIX || reply_end - document < 5) __builtin_trap();
  int32_t size;
  std::memcpy(&size, document, sizeof size);
  if (size < 5 || size > reply_end - document || current.finished() != 1) __builtin_trap();

  set_walked_bytes(document, static_cast<size_t>(size));
  walk(nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(document, size), nullptr, true);
  current.print_document();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string stream(fuzz_bytes(data, size));
  if (!end_walks_in_replies(stream)) return 0;

  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) __builtin_trap();
  const int client_end = sockets[0], server_end = sockets[1];
  // Small inputs are written at once, and what the client sends stays unread in the socket's
  // buffer. Larger ones are served by a peer thread while the client reads.
  std::thread peer;
  if (stream.size() <= 64 * 1024) {
    write_all(server_end, stream);
    shutdown(server_end, SHUT_WR);
  } else {
    peer = std::thread([&] { serve(server_end, stream); });
  }

  PD_MONGO conn = nm_new_struct<PD_MONGO>();
  conn.connection_struct_init();
  conn.set_socket_fd(client_end);
  conn.set_is_connected(1);
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  cursor.cursor_struct_init(conn.as_class_pointer(), NM_UTILITIES::c_string_literal("tutorial.people"));
  cursor.set_limit(static_cast<int32_t>(size % 3));
  // Each step hands out a document of at least 5 bytes or reads a reply of at least 36, so
  // the walk ends within the input; the bound only guards against a walk that would not.
  for (size_t steps = 0; cursor.advance() == 0; ++steps) {
    if (steps > size) __builtin_trap();
    read_current(cursor);
  }
  cursor.close_cursor();
  if (!cursor.reply().is_null() || !cursor.ns().is_null()) __builtin_trap();

  // Closes the client's end, which ends the peer's reading.
  conn.release_connection();
  if (peer.joinable()) peer.join();
  close(server_end);
  std::fflush(stdout);
  return 0;
}
