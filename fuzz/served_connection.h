// A connection record whose socket reads what a fuzz input says a server sends: replies one
// after another, written into one end of a socket pair (by a peer thread when they do not fit
// the socket's buffer) while the record holds the other end, so that the client reads them as
// from the network.
//
// The only element types the iterator cannot step over end the process (exit status -5, the
// system's behaviour, also when the client looks a key up in an answer). So before the bytes
// are sent, every element of such a type that a walk of a document the client can take from a
// reply would reach is made a terminator (document_walk.h).
#ifndef BRINDLE_FUZZ_SERVED_CONNECTION_H
#define BRINDLE_FUZZ_SERVED_CONNECTION_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "document_walk.h"
#include "pd_mongo.h"
#include "pd_mongo_reply.h"

namespace fuzz_served {

constexpr uint32_t REPLY_PREFIX = PD_MONGO_REPLY::OBJS_OFFSET;  // header and reply fields
constexpr uint32_t LONGEST_REPLY = 64 * 1024 * 1024;           // what receive_reply accepts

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

// Writes `stream` on `fd` while reading (and dropping) what the client sends, so that neither
// side waits for the other; then reads until the client closes its end.
inline void serve(int fd, const std::string& stream) {
  size_t done = 0;
  bool reading = true;
  if (stream.empty()) shutdown(fd, SHUT_WR);
  while (reading) {
    pollfd wanted{fd, static_cast<short>(POLLIN | (done < stream.size() ? POLLOUT : 0)), 0};
    if (poll(&wanted, 1, -1) < 0) return;
    if ((wanted.revents & POLLOUT) != 0) {
      const ssize_t n = send(fd, stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
      done = n <= 0 ? stream.size() : done + static_cast<size_t>(n);
      if (done == stream.size()) shutdown(fd, SHUT_WR);
    }
    if ((wanted.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char sink[4096];
      const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) reading = false;
    }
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
    // Small inputs are written at once, and what the client sends stays unread in the
    // socket's buffer; larger ones are served by a peer thread while the client reads.
    if (stream_.size() <= 64 * 1024) {
      if (send(server_end_, stream_.data(), stream_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(stream_.size())) {
        __builtin_trap();
      }
      shutdown(server_end_, SHUT_WR);
    } else {
      peer_ = std::thread([this] { serve(server_end_, stream_); });
    }
    record_.connection_struct_init();
    record_.set_socket_fd(sockets[0]);
    record_.set_is_connected(1);
    ready_ = true;
  }
  SERVED_CONNECTION(const SERVED_CONNECTION&) = delete;
  SERVED_CONNECTION& operator=(const SERVED_CONNECTION&) = delete;
  // Releases the connection, which closes the client's end and so ends the peer's reading.
  ~SERVED_CONNECTION() {
    if (!ready_) return;
    record_.release_connection();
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
