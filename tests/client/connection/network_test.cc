// The network layer: connecting over every resolved address, socket options, whole writes and
// reads, and their failures (unresolvable names, nothing listening, a peer that has gone).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "tests/client/connection/connection_support.h"
#include "tests/support/captured_output.h"
#include "tests/support/scripted_peer.h"

// Name resolution as the test scripts it. This machine's /etc/hosts gives "localhost" only
// 127.0.0.1, so no name resolves to ::1 and then 127.0.0.1 here; while `scripted_addresses`
// holds numeric addresses, getaddrinfo (wrapped at link time) answers them, in that order, as
// one list that freeaddrinfo releases like any other.
extern "C" int __real_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                  addrinfo** res);

namespace {
// State shared between the tests and the wrapped resolver. An empty list means real resolution;
// the two asked_ values keep what the last scripted lookup was given and are not reset between
// tests.
std::vector<std::string> scripted_addresses;
std::string asked_node;
int asked_flags = -1;
}  // namespace

extern "C" int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                  addrinfo** res) {
  // Real lookups pass through untouched and unrecorded, including those a test makes itself.
  if (scripted_addresses.empty()) return __real_getaddrinfo(node, service, hints, res);
  asked_node = node != nullptr ? node : "";
  asked_flags = hints != nullptr ? hints->ai_flags : -1;
  addrinfo numeric{};
  // The real resolver only parses the address here and asks no name service. The family stays
  // unspecified, so IPv4 and IPv6 addresses can be mixed in one script.
  numeric.ai_flags = AI_NUMERICHOST;
  // The caller's socket type is kept because type 0 would yield several entries for one address,
  // one for each type, and the script's order would no longer be the list's.
  numeric.ai_socktype = hints != nullptr ? hints->ai_socktype : 0;
  addrinfo* head = nullptr;
  // `tail` is the null link at the end of the list so far. Each result is written straight into
  // it, then `tail` moves on to the new end; for the first address that link is `head` itself.
  addrinfo** tail = &head;
  for (const std::string& address : scripted_addresses) {
    const int rc = __real_getaddrinfo(address.c_str(), service, &numeric, tail);
    if (rc != 0) {
      // The entries already joined are freed here, since the caller gets an error and no list to
      // release. `head` is still null when the first address fails.
      if (head != nullptr) freeaddrinfo(head);
      return rc;
    }
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  *res = head;
  return 0;
}

namespace {

using brindle::testing::Close;
using brindle::testing::Expect;
using brindle::testing::Hold;
using brindle::testing::ScriptedPeer;
using brindle::testing::Send;
using connection_test::c_text;
using connection_test::closed_port;
using connection_test::open_descriptor_count;
using connection_test::text_at;

// Resolution answers the scripted addresses while an object of this class lives.
class SCRIPTED_RESOLUTION {
 public:
  // The list is global, so two such objects must not overlap: the second would replace the first
  // one's addresses, and whichever ended first would clear them.
  explicit SCRIPTED_RESOLUTION(std::vector<std::string> addresses) {
    scripted_addresses = std::move(addresses);
  }
  // Clearing in the destructor also covers an ASSERT that leaves the test early, so a later test
  // resolves for real again.
  ~SCRIPTED_RESOLUTION() { scripted_addresses.clear(); }
};

class ConnectionNetwork : public testing::Test {
 protected:
  ConnectionNetwork() {
    conn.connection_struct_init();
    conn_pointer = conn.as_class_pointer();
  }
  ~ConnectionNetwork() override {
    // 0 stands for "no socket" in this field, and some tests plant -1; neither is to be closed.
    if (conn.socket_fd() > 0) ::close(conn.socket_fd());
  }

  // A zero timeval is how the kernel reports a socket that waits without limit.
  static timeval socket_time_out(int fd, int option) {
    timeval value{};
    socklen_t length = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return value;
  }

  // The peer's port as the socket sees it, and its family.
  static std::pair<int, uint16_t> remote_of(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port lies at the same offset in the IPv4 and IPv6 address structures, so this view reads
    // it for both families.
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return {address.ss_family, ntohs(in->sin_port)};
  }

  P_SRC_ENV_STATIC network;
  PD_MONGO conn = nm_new_struct<PD_MONGO>();
  NM_CLASS_POINTER<PD_MONGO> conn_pointer;
};

TEST_F(ConnectionNetwork, ConnectsWithNoDelayAndTheConnectionsTimeOuts) {
  ScriptedPeer peer({Hold(std::chrono::milliseconds(2000))});
  // The time-out is written into the connection's C block before connecting, because tcp_connect
  // takes it from there. 1500 ms must reach the socket as 1 s and 500000 µs, in both directions.
  NM_INTEGER_32_POINTER::c_write(conn.internal_c_pointer, PD_MONGO::OPERATION_TIMEOUT_MS_OFFSET,
                                 1500);

  ASSERT_EQ(network.tcp_connect(conn_pointer, c_text("127.0.0.1"), peer.port()), 0);

  const int fd = conn.socket_fd();
  EXPECT_GT(fd, 0);
  EXPECT_EQ(conn.is_connected(), 1);
  EXPECT_EQ(remote_of(fd), std::make_pair(int{AF_INET}, peer.port()));
  int no_delay = 0;
  socklen_t length = sizeof no_delay;
  ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length);
  EXPECT_EQ(no_delay, 1);
  EXPECT_EQ(socket_time_out(fd, SO_RCVTIMEO).tv_sec, 1);
  EXPECT_EQ(socket_time_out(fd, SO_RCVTIMEO).tv_usec, 500000);
  EXPECT_EQ(socket_time_out(fd, SO_SNDTIMEO).tv_sec, 1);
  EXPECT_EQ(socket_time_out(fd, SO_SNDTIMEO).tv_usec, 500000);
  EXPECT_EQ(conn.err(), 0);
}

TEST_F(ConnectionNetwork, WithoutATimeOutTheSocketWaitsWithoutLimit) {
  ScriptedPeer peer({Hold(std::chrono::milliseconds(2000))});
  ASSERT_EQ(network.tcp_connect(conn_pointer, c_text("127.0.0.1"), peer.port()), 0);
  EXPECT_EQ(socket_time_out(conn.socket_fd(), SO_RCVTIMEO).tv_sec, 0);
  EXPECT_EQ(socket_time_out(conn.socket_fd(), SO_RCVTIMEO).tv_usec, 0);
}

TEST_F(ConnectionNetwork, ATimeOutThatCannotBeSetGives7AndTheReceiveText) {
  // A descriptor of -1 makes setsockopt fail with EBADF without any peer. The text expected below
  // names the receive option, so that is the failure reported when neither option can be set.
  conn.set_socket_fd(-1);
  EXPECT_EQ(network.apply_socket_timeouts(conn_pointer, 1500), -1);
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(conn.errno_code(), EBADF);
  EXPECT_EQ(text_at(conn.errstr()), "setsockopt SO_RCVTIMEO failed.");
}

TEST_F(ConnectionNetwork, EveryResolvedAddressIsTriedInOrderAndTheFailedOnesClosed) {
  connection_test::LISTENER peer;
  // Counted once the listener exists, so its own descriptor is part of the base and only the
  // client's sockets can change the number.
  const int before = open_descriptor_count();
  {
    // ::1 first, where nothing listens; then 127.0.0.1, where the peer does.
    SCRIPTED_RESOLUTION resolution({"::1", "127.0.0.1"});
    ASSERT_EQ(network.tcp_connect(conn_pointer, c_text("dual.example"), peer.port()), 0);
  }
  EXPECT_EQ(asked_node, "dual.example");
  // These are the flags of the caller's hints, recorded before the wrapper swaps in its numeric
  // ones.
  EXPECT_EQ(asked_flags, AI_ADDRCONFIG);
  EXPECT_EQ(conn.is_connected(), 1);
  // The IPv4 family shows that the second address was used, after ::1 had failed.
  EXPECT_EQ(remote_of(conn.socket_fd()), std::make_pair(int{AF_INET}, peer.port()));
  EXPECT_EQ(open_descriptor_count(), before + 1);  // only the connected socket stays open
}

TEST_F(ConnectionNetwork, NothingListeningGives2WithNoSocketAndNoDescriptorLeft) {
  const uint16_t port = closed_port();
  // A failed connect sets only the error code. The planted text and errno must still be there
  // afterwards, which the checks below confirm.
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text("earlier"), 5);
  const int before = open_descriptor_count();

  EXPECT_EQ(network.tcp_connect(conn_pointer, c_text("127.0.0.1"), port), -1);
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::connect_failed);
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(conn.is_connected(), 0);
  EXPECT_EQ(text_at(conn.errstr()), "earlier");
  EXPECT_EQ(conn.errno_code(), 5);
  {
    // Three addresses that all fail open up to three sockets in turn. One left open would show in
    // the descriptor count at the end.
    SCRIPTED_RESOLUTION resolution({"::1", "127.0.0.1", "127.0.0.1"});
    EXPECT_EQ(network.tcp_connect(conn_pointer, c_text("dual.example"), port), -1);
  }
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::connect_failed);
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(ConnectionNetwork, AnUnresolvableNameWritesTheResolversTextAndGives3) {
  const char* host = "no-such-host.invalid";
  // The test asks the resolver itself, with the flags and socket type of a stream connection,
  // because the code for an unknown name depends on the machine's network setup. The expected text
  // is then built from that same code.
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host, "27017", &hints, &list);
  ASSERT_NE(rc, 0);
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text("earlier"), 5);
  const int before = open_descriptor_count();
  int32_t result = 0;

  // Only the connect runs under capture, since the resolver's message goes to the standard error
  // stream and not into the connection's error text.
  const CAPTURED_OUTPUT output =
      captured_output([&] { result = network.tcp_connect(conn_pointer, c_text(host), 27017); });

  EXPECT_EQ(result, -1);
  // The whole stream is compared, so a trailing newline would fail the test.
  EXPECT_EQ(output.err, std::string("getaddrinfo failed: ") + ::gai_strerror(rc));
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::address_lookup_failed);
  EXPECT_EQ(text_at(conn.errstr()), "earlier");
  EXPECT_EQ(conn.errno_code(), 5);
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(ConnectionNetwork, WholeWritesAndReadsCarryEveryByte) {
  const std::string large(200000, 'w');
  std::string reply = "hello, ";
  reply += std::string(5000, 'r');
  // The reply is 7 + 5000 = 5007 bytes, sent as 3 and then 5004, so a single receive may return
  // less than asked and read_exact has to go on. The 200000 bytes going out put the same demand on
  // write_all.
  ScriptedPeer peer(
      {Expect(large.size()), Send(reply.substr(0, 3)), Send(reply.substr(3)), Hold()});
  conn.set_socket_fd(peer.ConnectClient());
  conn.set_is_connected(1);

  EXPECT_EQ(network.write_all(conn_pointer, c_text(large), static_cast<int32_t>(large.size())), 0);
  NM_INTEGER_8_ARRAY buffer =
      nm_new_array<NM_INTEGER_8_ARRAY>({static_cast<int32_t>(reply.size())});
  EXPECT_EQ(network.read_exact(conn_pointer, buffer, static_cast<int32_t>(reply.size())), 0);

  EXPECT_EQ(std::string(static_cast<const char*>(buffer.c_pointer), reply.size()), reply);
  EXPECT_EQ(conn.err(), 0);
}

TEST_F(ConnectionNetwork, ZeroLengthsMakeNoSystemCall) {
  conn.set_socket_fd(-1);  // any call on it would fail with EBADF
  conn.set_is_connected(1);
  // With length 0 the null buffer is not touched either.
  EXPECT_EQ(network.write_all(conn_pointer, nm_null<NM_INTEGER_8_POINTER>(), 0), 0);
  EXPECT_EQ(network.read_exact(conn_pointer, nm_null<NM_INTEGER_8_POINTER>(), 0), 0);
  EXPECT_EQ(conn.err(), 0);
  EXPECT_EQ(conn.errno_code(), 0);
}

TEST_F(ConnectionNetwork, APeerClosingDuringAReadGives7AndTheConnectionStays) {
  ScriptedPeer peer({Send("abc"), Close()});
  conn.set_socket_fd(peer.ConnectClient());
  conn.set_is_connected(1);
  // Sixteen bytes are asked for and three arrive before the close. The read fails as a whole, yet
  // the three stay in the buffer.
  NM_INTEGER_8_ARRAY buffer = nm_new_array<NM_INTEGER_8_ARRAY>({16});

  errno = ENOENT;  // a stale errno from some earlier call is not the reason
  EXPECT_EQ(network.read_exact(conn_pointer, buffer, 16), -1);

  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(text_at(conn.errstr()), "The server closed the connection.");
  // An orderly close is a receive of 0 bytes, which sets no errno, so the stored code must be 0
  // and not the stale ENOENT.
  EXPECT_EQ(conn.errno_code(), 0);
  EXPECT_EQ(conn.is_connected(), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer.c_pointer), 3), "abc");
}

TEST_F(ConnectionNetwork, AWriteAfterThePeerHasGoneGivesEpipeWithoutASignal) {
  ScriptedPeer peer({Close()});
  conn.set_socket_fd(peer.ConnectClient());
  conn.set_is_connected(1);
  peer.Join();
  const NM_INTEGER_8_ARRAY bytes = c_text(std::string(1000, 'b'));

  // The first sends may still be taken by the kernel; once the peer's reset is in, a send
  // fails. SIGPIPE is not ignored in this process: a signal would end the test here.
  int32_t result = 0;
  // The wait is bounded: 200 attempts, 5 ms apart, give the reset about a second to arrive.
  for (int attempt = 0; attempt < 200 && result == 0; ++attempt) {
    result = network.write_all(conn_pointer, bytes, 1000);
    if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ASSERT_EQ(result, -1);
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);
  if (conn.errno_code() != EPIPE) {
    // A reset reported first: that error keeps the connection; the next send finds the pipe
    // broken.
    EXPECT_EQ(conn.is_connected(), 1);
    EXPECT_EQ(network.write_all(conn_pointer, bytes, 1000), -1);
  }
  EXPECT_EQ(conn.errno_code(), EPIPE);
  EXPECT_EQ(text_at(conn.errstr()), ::strerror(EPIPE));
  // EPIPE is the send error that clears the connected flag; a reset leaves it set, as the branch
  // above allows for.
  EXPECT_EQ(conn.is_connected(), 0);
  EXPECT_GT(conn.socket_fd(), 0);  // broken: the descriptor stays until release

  // A broken connection is not written to again, nor read from.
  NM_INTEGER_8_ARRAY buffer = nm_new_array<NM_INTEGER_8_ARRAY>({1});
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "write" : "read");
    // Cleared before each direction, so the error left by the write cannot satisfy the checks of
    // the read.
    conn.set_connection_error(0, c_text(""), 0);
    EXPECT_EQ(write ? network.write_all(conn_pointer, bytes, 1000)
                    : network.read_exact(conn_pointer, buffer, 1),
              -1);
    EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);
    // The refusal comes from the connected flag and not from a system call, so no errno goes with
    // it.
    EXPECT_EQ(conn.errno_code(), 0);
    EXPECT_EQ(text_at(conn.errstr()), "Not connected.");
  }
}

TEST_F(ConnectionNetwork, ASendFailingWithAnotherErrorKeepsTheConnection) {
  // /dev/null is a valid descriptor but no socket, so send fails with ENOTSOCK: an error other
  // than EPIPE, got without a peer. The fixture's destructor closes it.
  const int not_a_socket = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(not_a_socket, 0);
  conn.set_socket_fd(not_a_socket);
  conn.set_is_connected(1);

  EXPECT_EQ(network.write_all(conn_pointer, c_text("x"), 1), -1);

  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(conn.errno_code(), ENOTSOCK);
  EXPECT_EQ(text_at(conn.errstr()), ::strerror(ENOTSOCK));
  // Compare the broken pipe above, where the flag drops to 0.
  EXPECT_EQ(conn.is_connected(), 1);
}

}  // namespace
