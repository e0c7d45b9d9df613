/*
 * Plays a list of steps against one client over a loopback TCP connection, and builds the bytes
 * those steps send. The constructor gets the listener ready before it starts the thread, which
 * accepts a connection in Run and takes the steps in order. That thread fills received_, drained_
 * and ended_early_ without a lock, so the test reads them after Join. Only stopping_ is atomic:
 * the destructor sets it, and the waits for input look at it between short polls. Reply and
 * Document assemble their bytes from the little-endian integer helpers.
 */
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brindle::testing {

namespace {

constexpr int kTickMs = 20;  // how often a waiting step looks at stopping_

}  // namespace

PeerStep Expect(size_t n) { return {PeerStep::EXPECT_BYTES, n, {}, {}}; }
PeerStep ExpectMessage() { return {PeerStep::EXPECT_MESSAGE, 0, {}, {}}; }
PeerStep Send(std::string bytes) { return {PeerStep::SEND, 0, std::move(bytes), {}}; }
PeerStep Answer(std::string bytes) { return {PeerStep::ANSWER, 0, std::move(bytes), {}}; }
PeerStep Close() { return {PeerStep::CLOSE, 0, {}, {}}; }
PeerStep Hold(std::chrono::milliseconds duration) { return {PeerStep::HOLD, 0, {}, duration}; }
PeerStep Drain() { return {PeerStep::DRAIN, 0, {}, {}}; }

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> steps, std::chrono::milliseconds time_limit)
    : steps_(std::move(steps)), time_limit_(time_limit) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("scripted peer: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The destructor does not run when a constructor throws, so a failure here has to close the
  // socket itself.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("scripted peer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Run uses listen_fd_ and the other members at once.
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  // The order matters: the flag ends a waiting step, the join waits for the thread to leave Run,
  // and only then can the descriptors it was using be closed.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (conn_fd_ >= 0) ::close(conn_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

int ScriptedPeer::ConnectClient() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // As the client's own connect does: a message's second write is not held back for the ACK
  // of its first.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedPeer::received(size_t i) const {
  return i < received_.size() ? received_[i] : std::string();
}
size_t ScriptedPeer::received_count() const { return received_.size(); }

// Waits until the connection can be read (or has been closed by the client): false when the
// time limit passes or the peer is being destroyed.
bool ScriptedPeer::WaitReadable() {
  auto waited = std::chrono::milliseconds(0);
  while (!stopping_ && waited < time_limit_) {
    pollfd p{conn_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, kTickMs);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    // Time is counted in ticks, not measured, so a limit is rounded up to whole ticks: 50 ms
    // allows three polls (0, 20 and 40 are below it, 60 is not). An interrupted poll is charged a
    // full tick.
    waited += std::chrono::milliseconds(kTickMs);
  }
  return false;
}

bool ScriptedPeer::ReadExactly(size_t n, std::string& into) {
  char chunk[65536];
  while (n > 0) {
    // The time limit starts afresh for each chunk, so a client that keeps sending slowly can take
    // longer than the limit in total.
    if (!WaitReadable()) return false;
    // Asks for no more than the n bytes still due, so the start of a following message stays in
    // the socket for the next step.
    const ssize_t got = ::recv(conn_fd_, chunk, n < sizeof chunk ? n : sizeof chunk, 0);
    if (got <= 0) return false;
    into.append(chunk, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

void ScriptedPeer::Run() {
  // Accept one connection within the time limit.
  auto waited = std::chrono::milliseconds(0);
  while (!stopping_ && waited < time_limit_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kTickMs) > 0) {
      conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      break;
    }
    waited += std::chrono::milliseconds(kTickMs);
  }
  // Still -1 when no client came in time, the peer is being destroyed or accept4 failed; no step
  // is played then.
  if (conn_fd_ < 0) {
    ended_early_ = true;
    return;
  }
  for (PeerStep& step : steps_) {
    switch (step.kind) {
      case PeerStep::EXPECT_BYTES:
      case PeerStep::EXPECT_MESSAGE: {
        std::string bytes;
        bool ok;
        if (step.kind == PeerStep::EXPECT_BYTES) {
          ok = ReadExactly(step.count, bytes);
        } else {
          ok = ReadExactly(4, bytes);
          const int32_t length = ok ? GetInt32(bytes, 0) : 0;
          // The length counts its own 4 bytes: a prefix of 36 leaves 32 to read. A value below 4,
          // negative ones included, is refused before the subtraction, which would otherwise wrap
          // to a huge size_t.
          ok = ok && length >= 4 && ReadExactly(static_cast<size_t>(length) - 4, bytes);
        }
        // Stored before the check, so a step that fell short still has an entry with the bytes
        // that did arrive.
        received_.push_back(std::move(bytes));
        if (!ok) {
          ended_early_ = true;
          return;
        }
        break;
      }
      case PeerStep::ANSWER:
        // response_to := the id of the message read last (0 when none was).
        if (step.bytes.size() >= 12) {
          PutInt32(
              step.bytes, 8,
              received_.empty() || received_.back().size() < 8 ? 0 : GetInt32(received_.back(), 4));
        }
        [[fallthrough]];
      case PeerStep::SEND: {
        size_t sent = 0;
        while (sent < step.bytes.size()) {
          // send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL
          // turns a closed connection into an error return instead of a SIGPIPE that would end the
          // test program.
          const ssize_t n =
              ::send(conn_fd_, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) {
            ended_early_ = true;
            return;
          }
          sent += static_cast<size_t>(n);
        }
        break;
      }
      case PeerStep::CLOSE:
        ::close(conn_fd_);
        // Keeps the destructor from closing the same number again, which may belong to another
        // descriptor by then.
        conn_fd_ = -1;
        return;
      case PeerStep::HOLD: {
        auto held = std::chrono::milliseconds(0);
        while (!stopping_ && held < step.duration) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
          held += std::chrono::milliseconds(kTickMs);
        }
        break;
      }
      case PeerStep::DRAIN: {
        char chunk[65536];
        for (;;) {
          pollfd p{conn_fd_, POLLIN, 0};
          const int r = ::poll(&p, 1, kTickMs);
          // This step has no time limit of its own. On destruction it first reads what has already
          // arrived, and returns at the first poll that finds nothing.
          if (stopping_ && r == 0) return;
          if (r <= 0) continue;
          const ssize_t got = ::recv(conn_fd_, chunk, sizeof chunk, 0);
          if (got <= 0) return;
          drained_ += static_cast<uint64_t>(got);
        }
      }
    }
  }
}

// --- Bytes ----------------------------------------------------------------------------------

std::string Int32Le(int32_t v) {
  std::string bytes(4, '\0');
  PutInt32(bytes, 0, v);
  return bytes;
}

std::string Int64Le(int64_t v) {
  std::string bytes(8, '\0');
  const auto u = static_cast<uint64_t>(v);
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>((u >> (8 * k)) & 0xff);
  return bytes;
}

void PutInt32(std::string& bytes, size_t offset, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // The lowest byte goes first: 258 becomes 02 01 00 00. at() throws std::out_of_range when the
  // four bytes do not fit, so the string never grows.
  for (int k = 0; k < 4; ++k) bytes.at(offset + k) = static_cast<char>((u >> (8 * k)) & 0xff);
}

int32_t GetInt32(const std::string& bytes, size_t offset) {
  uint32_t u = 0;
  // Goes from the highest byte down. The cast to unsigned char keeps a byte such as 0xff from
  // being sign-extended over the bits already gathered.
  for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(bytes.at(offset + k));
  return static_cast<int32_t>(u);
}

int64_t GetInt64(const std::string& bytes, size_t offset) {
  uint64_t u = 0;
  for (int k = 7; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(bytes.at(offset + k));
  return static_cast<int64_t>(u);
}

std::string Reply(int64_t cursor_id, const std::vector<std::string>& documents, int32_t num,
                  int32_t flags) {
  std::string body;
  for (const std::string& d : documents) body += d;
  // 36 is the 16-byte header plus 20 bytes of fixed fields, so one 12-byte document gives a length
  // of 48. An explicit num is written as it stands, even when it differs from the number of
  // documents.
  std::string reply =
      Int32Le(static_cast<int32_t>(36 + body.size())) + Int32Le(1) + Int32Le(0) + Int32Le(1);
  reply += Int32Le(flags) + Int64Le(cursor_id) + Int32Le(0);
  reply += Int32Le(num == -1 ? static_cast<int32_t>(documents.size()) : num);
  return reply + body;
}

Document& Document::Element(char type, const std::string& key, const std::string& value) {
  elements_ += type;
  elements_ += key;
  elements_ += '\0';
  elements_ += value;
  return *this;
}

Document& Document::Int32(const std::string& key, int32_t v) {
  return Element(0x10, key, Int32Le(v));
}
Document& Document::Int64(const std::string& key, int64_t v) {
  return Element(0x12, key, Int64Le(v));
}
Document& Document::Double(const std::string& key, double v) {
  std::string value(8, '\0');
  std::memcpy(value.data(), &v, 8);
  return Element(0x01, key, value);
}
Document& Document::String(const std::string& key, const std::string& v) {
  // The stored length includes the closing zero: "ab" is written as 3, then the two letters and 0.
  return Element(0x02, key, Int32Le(static_cast<int32_t>(v.size() + 1)) + v + '\0');
}
Document& Document::Bool(const std::string& key, bool v) {
  return Element(0x08, key, std::string(1, v ? 1 : 0));
}
Document& Document::Null(const std::string& key) { return Element(0x0a, key, ""); }
Document& Document::Sub(const std::string& key, const Document& v) {
  // Encodes v as it is now; elements added to v later do not reach this document.
  return Element(0x03, key, v.bytes());
}

std::string Document::bytes() const {
  // The total counts its own 4 bytes and the final zero. For Int32("a", 1) the element takes 1 + 2
  // + 4 = 7 bytes, so the document is 12 long.
  return Int32Le(static_cast<int32_t>(4 + elements_.size() + 1)) + elements_ + '\0';
}

}  // namespace brindle::testing
