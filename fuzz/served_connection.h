// Internal to fuzz/: included only by the fuzz targets that read replies from a connection.
//
// A connection record whose socket reads what a fuzz input says a server sends: replies one
// after another, each sent by a peer thread on one end of a socket pair as the answer to the
// client's next query or get more, while the record holds the other end, so that the client
// reads them as from the network.
//
// The only element types the iterator cannot step over end the process (exit status -5, the
// system's behaviour, also when the client looks a key up in an answer). So before the bytes
// are sent, every element of such a type that a walk of a document the client can take from a
// reply would reach is made a terminator (document_walk.h).
#ifndef BRINDLE_FUZZ_SERVED_CONNECTION_H
#define BRINDLE_FUZZ_SERVED_CONNECTION_H

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "client/pd_mongo.h"
#include "client/pd_mongo_reply.h"
#include "fuzz/document_walk.h"

namespace fuzz_served {

constexpr uint32_t REPLY_PREFIX = PD_MONGO_REPLY::OBJS_OFFSET;  // header and reply fields
constexpr uint32_t LONGEST_REPLY = 64 * 1024 * 1024;            // what receive_reply accepts

inline int32_t le32_at(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Reads the stream as the client will, reply by reply, and ends the walks of every document it
// can take from one (each that lies wholly inside its reply, in order) at their unknown-type
// elements. False when one does not settle.
inline bool end_walks_in_replies(std::string& stream) {
  size_t at = 0;
  while (stream.size() - at >= REPLY_PREFIX) {
    const uint32_t len = static_cast<uint32_t>(le32_at(stream, at));
    if (len < REPLY_PREFIX || len > LONGEST_REPLY || len > stream.size() - at) break;
    const size_t end = at + len;
    for (size_t doc = at + REPLY_PREFIX; end - doc >= 5;) {
      const int32_t size = le32_at(stream, doc);
      if (size < 5 || static_cast<uint32_t>(size) > end - doc) break;
      if (!fuzz_walk::end_walks_at_unknown_types(
              nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(&stream[doc], size))) {
        return false;
      }
      doc += static_cast<uint32_t>(size);
    }
    at = end;
  }
  return true;
}

// Reads exactly n bytes from fd into `into` (n may be 0). False when the client closed first.
inline bool read_all(int fd, char* into, size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, into, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Serves `stream` on `fd` as a server answers: every query or get more the client sends is
// answered by the next reply of the stream, whose response_to is set to the request's id when
// the input leaves it 0 (any other value is sent as it is, and the client refuses it). A reply
// whose length is out of bounds or past the stream's end takes the rest of the stream. Other
// messages (kill cursors, inserts) get no answer. The sending side is shut when the stream is
// used up; then the client's messages are read until it closes its end.
inline void serve(int fd, std::string& stream) {
  size_t at = 0;
  char header[16];
  char sink[4096];
  while (read_all(fd, header, sizeof header)) {
    int32_t len, id, op;
    std::memcpy(&len, header, 4);
    std::memcpy(&id, header + 4, 4);
    std::memcpy(&op, header + 12, 4);
    for (size_t left = len > 16 ? static_cast<size_t>(len) - 16 : 0; left > 0;) {
      const size_t n = left < sizeof sink ? left : sizeof sink;
      if (!read_all(fd, sink, n)) return;
      left -= n;
    }
    if ((op != 2004 && op != 2005) || at == stream.size()) continue;
    size_t size = stream.size() - at;
    if (size >= REPLY_PREFIX) {
      const uint32_t reply_len = static_cast<uint32_t>(le32_at(stream, at));
      if (reply_len >= REPLY_PREFIX && reply_len <= LONGEST_REPLY && reply_len <= size)
        size = reply_len;
      if (le32_at(stream, at + 8) == 0) std::memcpy(&stream[at + 8], &id, 4);
    }
    for (size_t done = 0; done < size;) {
      const ssize_t n = send(fd, stream.data() + at + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    at += size;
    if (at == stream.size()) shutdown(fd, SHUT_WR);
  }
}

// The connection record, connected to a peer that sends `bytes` and then closes its sending
// side. `ready()` is false when the bytes could not be prepared (a walk that did not settle);
// the record must not be used then.
class SERVED_CONNECTION {
 public:
  explicit SERVED_CONNECTION(std::string_view bytes) : stream_(bytes) {
    if (!end_walks_in_replies(stream_)) return;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) __builtin_trap();
    server_end_ = sockets[1];
    if (stream_.empty()) shutdown(server_end_, SHUT_WR);
    peer_ = std::thread([this] { serve(server_end_, stream_); });
    record_.connection_struct_init();
    record_.set_socket_fd(sockets[0]);
    record_.set_is_connected(1);
    ready_ = true;
  }
  SERVED_CONNECTION(const SERVED_CONNECTION&) = delete;
  SERVED_CONNECTION& operator=(const SERVED_CONNECTION&) = delete;
  // Releases the connection, which closes the client's end and so ends the peer's reading (a
  // client that closed the connection itself closed it already: the peer's end is shut then).
  ~SERVED_CONNECTION() {
    if (!ready_) return;
    record_.release_connection();
    shutdown(server_end_, SHUT_RDWR);
    if (peer_.joinable()) peer_.join();
    close(server_end_);
  }

  bool ready() const { return ready_; }
  PD_MONGO& record() { return record_; }
  NM_CLASS_POINTER<PD_MONGO> pointer() { return record_.as_class_pointer(); }

 private:
  std::string stream_;
  PD_MONGO record_ = nm_new_struct<PD_MONGO>();
  int server_end_ = -1;
  std::thread peer_;
  bool ready_ = false;
};

}  // namespace fuzz_served

#endif
