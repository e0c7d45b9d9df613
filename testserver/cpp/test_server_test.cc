// The C++ start/stop helper against the real server, over a plain socket with
// hand-written messages (no BSON library).

#include "testserver/cpp/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace brindle::testing {
namespace {

// The demo's tests use 127.0.0.N:27017 for small N; this one is out of their way.
constexpr const char* kSmokeHost = "127.0.0.251";

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpInsert = 2002;
constexpr std::int32_t kOpQuery = 2004;

// Writes the low byte first: 2004 (0x7d4) becomes d4 07 00 00. The unsigned copy gives negative
// values their two's complement bytes, so -1 becomes ff ff ff ff.
void PutInt32(std::string& out, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xff));
}

// Builds the value from the highest byte down. The unsigned char cast stops bytes from 0x80 up
// from being sign-extended, and at() throws on a short string instead of reading past its end.
std::int32_t GetInt32(const std::string& in, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(in.at(at + i));
  return static_cast<std::int32_t>(u);
}

// The document { <name>: <int32 value> }.
std::string Int32Document(const std::string& name, std::int32_t value) {
  // An element is the type byte 0x10 (int32), the name, a NUL and the four value bytes.
  std::string element(1, '\x10');
  element += name;
  element.push_back('\0');
  PutInt32(element, value);
  std::string doc;
  // The length counts itself, the element and the closing zero byte: for _id the element has 1 + 3
  // + 1 + 4 = 9 bytes, so the document has 14.
  PutInt32(doc, static_cast<std::int32_t>(4 + element.size() + 1));
  return doc + element + '\0';
}

// The header is four int32 values, 16 bytes, and the length field includes them. The third, the id
// being responded to, is 0 in a request.
std::string Message(std::int32_t opcode, std::int32_t request_id, const std::string& body) {
  std::string out;
  PutInt32(out, static_cast<std::int32_t>(16 + body.size()));
  PutInt32(out, request_id);
  PutInt32(out, 0);
  PutInt32(out, opcode);
  return out + body;
}

// An ismaster query on admin.$cmd has a 19-byte document and a body of 4 + 11 + 4 + 4 + 19 = 42
// bytes, so its length field says 58. The default of -1 asks for a single document with no cursor
// left open.
std::string Query(const std::string& ns, const std::string& query, std::int32_t request_id,
                  std::int32_t number_to_return = -1) {
  std::string body;
  PutInt32(body, 0);  // flags
  body += ns;
  body.push_back('\0');
  PutInt32(body, 0);  // numberToSkip
  PutInt32(body, number_to_return);
  return Message(kOpQuery, request_id, body + query);
}

// An insert gets no reply in this protocol, so its fixed request id is never matched; a caller
// that needs to know it was handled sends getlasterror afterwards.
std::string Insert(const std::string& ns, const std::string& doc) {
  std::string body;
  PutInt32(body, 0);
  body += ns;
  body.push_back('\0');
  return Message(kOpInsert, 99, body + doc);
}

class Socket {
 public:
  // A refused connection is recorded in error_ and not thrown, because a test may expect it.
  // Failure to create the socket does throw, so the destructor never sees a negative descriptor.
  Socket(const std::string& host, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval timeout{10, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error_ = errno;
    }
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return error_ == 0; }
  int error() const { return error_; }

  void Send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error result; SIGPIPE would end the whole test process.
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  std::string Receive(std::size_t count) {
    std::string data(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      // recv may return fewer bytes than asked for, so the count is made up over several calls.
      // Zero means that the peer closed, and a time-out gives -1; both throw.
      const ssize_t n = ::recv(fd_, data.data() + got, count - got, 0);
      if (n <= 0) throw std::runtime_error("connection closed or timed out");
      got += static_cast<std::size_t>(n);
    }
    return data;
  }

  // One whole OP_REPLY.
  std::string ReceiveReply() {
    std::string reply = Receive(16);
    const std::int32_t length = GetInt32(reply, 0);
    // 36 is the 16-byte header plus 20 bytes of reply fields. The check has to precede the
    // subtraction below, where a length under 16 would wrap to a huge size; the upper limit bounds
    // the allocation.
    if (length < 36 || length > 48000000) throw std::runtime_error("bad reply length");
    return reply + Receive(static_cast<std::size_t>(length) - 16);
  }

 private:
  int fd_;
  int error_ = 0;
};

struct ReplyFields {
  std::int32_t length, request_id, response_to, opcode, flags, starting_from, number_returned;
  std::int64_t cursor_id;
  std::string documents;
};

ReplyFields Parse(const std::string& reply) {
  ReplyFields r{};
  r.length = GetInt32(reply, 0);
  r.request_id = GetInt32(reply, 4);
  r.response_to = GetInt32(reply, 8);
  r.opcode = GetInt32(reply, 12);
  r.flags = GetInt32(reply, 16);
  // The low half is at offset 20 and the high half at 24. Each passes through uint32 before
  // widening, or a low half of ff ff ff ff would be sign-extended over the high half.
  r.cursor_id = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(GetInt32(reply, 24))) << 32) |
      static_cast<std::uint32_t>(GetInt32(reply, 20)));
  r.starting_from = GetInt32(reply, 28);
  r.number_returned = GetInt32(reply, 32);
  // ReceiveReply has ensured at least 36 bytes; a reply of exactly 36 leaves this empty.
  r.documents = reply.substr(36);
  return r;
}

// The boolean element "ismaster" with the given value, as it appears in BSON.
std::string IsMasterElement(bool value) {
  // The explicit length 10 covers the type byte, eight letters and the NUL. Without it the
  // constructor would stop at the NUL and the value would directly follow the name.
  return std::string("\x08ismaster\0", 10) + (value ? '\x01' : '\x00');
}

ReplyFields AskIsMaster(const std::string& host, std::uint16_t port, std::int32_t request_id) {
  Socket socket(host, port);
  // An ASSERT macro returns without a value, so it cannot be used in this non-void function.
  EXPECT_TRUE(socket.connected()) << std::strerror(socket.error());
  socket.Send(Query("admin.$cmd", Int32Document("ismaster", 1), request_id));
  return Parse(socket.ReceiveReply());
}

TEST(TestServerTest, AnswersIsMasterWithAWellFormedReply) {
  TestServer server;
  EXPECT_EQ(server.host(), "127.0.0.1");
  ASSERT_NE(server.port(), 0);
  ASSERT_NE(server.port(), TestServer::kDefaultPort);

  // The id has four different bytes, so a mistake in byte order would show in response_to.
  const ReplyFields reply = AskIsMaster(server.host(), server.port(), 0x1234567);
  EXPECT_EQ(reply.opcode, kOpReply);
  EXPECT_EQ(reply.response_to, 0x1234567);
  EXPECT_EQ(reply.flags & 2, 0) << "QueryFailure set";
  EXPECT_EQ(reply.cursor_id, 0);
  EXPECT_EQ(reply.starting_from, 0);
  EXPECT_EQ(reply.number_returned, 1);
  // Five bytes is the smallest document, a length and the closing zero; the length is read only
  // after this holds.
  ASSERT_GE(reply.documents.size(), 5u);
  EXPECT_EQ(static_cast<std::size_t>(GetInt32(reply.documents, 0)), reply.documents.size());
  EXPECT_NE(reply.documents.find(IsMasterElement(true)), std::string::npos);
}

TEST(TestServerTest, PassesExtraArgumentsToTheServer) {
  TestServer server({"--fault-not-master"});
  const ReplyFields reply = AskIsMaster(server.host(), server.port(), 7);
  EXPECT_NE(reply.documents.find(IsMasterElement(false)), std::string::npos);
}

TEST(TestServerTest, StopEndsAndReapsTheServer) {
  TestServer server;
  // Copied now because Stop resets the server's own pid to -1.
  const pid_t pid = server.pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(server.running());

  const int status = server.Stop();
  // True only if the server ended by exiting; death by SIGTERM or SIGKILL would fail here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << server.log();
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.pid(), -1);
  errno = 0;
  // Signal 0 sends nothing and merely tests for existence. An unreaped zombie still counts as
  // existing, so ESRCH shows that Stop reaped it.
  EXPECT_EQ(::kill(pid, 0), -1) << "process still there (not reaped?)";
  EXPECT_EQ(errno, ESRCH);
  Socket late(server.host(), server.port());
  EXPECT_FALSE(late.connected());
  EXPECT_EQ(server.Stop(), -1);  // stopping twice is harmless
}

TEST(TestServerTest, DefaultPortOnAnotherLoopbackAddress) {
  TestServer server = TestServer::OnDefaultPort(kSmokeHost);
  EXPECT_EQ(server.host(), kSmokeHost);
  EXPECT_EQ(server.port(), 27017);
  EXPECT_EQ(AskIsMaster(kSmokeHost, 27017, 3).response_to, 3);

  // The address is taken now: a second server there fails, and says why.
  try {
    TestServer second = TestServer::OnDefaultPort(kSmokeHost);
    ADD_FAILURE() << "second server on " << kSmokeHost << ":27017 started";
  } catch (const std::runtime_error& error) {
    // The text comes from the second server's log, which Start adds to the exception when the
    // child exits early.
    EXPECT_NE(std::string(error.what()).find("cannot start"), std::string::npos) << error.what();
  }
  // Moving the server keeps it running under the new owner.
  TestServer moved = std::move(server);
  // The old object now holds pid -1, so its destructor will not stop the server.
  EXPECT_TRUE(moved.running());
  EXPECT_EQ(AskIsMaster(kSmokeHost, 27017, 4).response_to, 4);
}

TEST(TestServerTest, StartFailureThrowsWithTheServersOutput) {
  try {
    // The server exits on the unknown switch, so Start throws from its exit check and does not
    // wait for the timeout.
    TestServer server({"--no-such-switch"});
    FAIL() << "started with a bad switch";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("unrecognized arguments"), std::string::npos)
        << error.what();
  }
}

TEST(TestServerTest, DataDirectoryOutlivesARestart) {
  // Declared before both servers and so destroyed after them; the directory is there for as long
  // as either runs.
  TempDir data;
  const std::string dbpath = data.path().string();
  {
    // The inner scope ends this server, and reaps it, before the second one opens the same
    // directory.
    TestServer server({"--dbpath", dbpath});
    Socket socket(server.host(), server.port());
    socket.Send(Insert("smoke.kept", Int32Document("_id", 42)));
    // Sent on the same connection after the insert, so its reply shows that the server has got
    // past the insert before it is stopped.
    socket.Send(Query("smoke.$cmd", Int32Document("getlasterror", 1), 1));
    ASSERT_EQ(Parse(socket.ReceiveReply()).number_returned, 1);
  }
  TestServer server({"--dbpath", dbpath});
  Socket socket(server.host(), server.port());
  socket.Send(Query("smoke.kept", Int32Document("_id", 42), 2, 0));
  const ReplyFields reply = Parse(socket.ReceiveReply());
  EXPECT_EQ(reply.number_returned, 1);
  // Compared byte for byte: the reply must hold the stored 14-byte document and nothing more.
  EXPECT_EQ(reply.documents, Int32Document("_id", 42));
}

}  // namespace
}  // namespace brindle::testing
