// A connection the client closed (a refused reply disconnects it) while descriptor 0 is a live
// socket, as under socket activation or inetd: no insert, query, command, get more or kill
// cursors sends a byte to descriptor 0 or takes one from it; each fails as "Not connected.".
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "client/p_src_mongo_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo_write_concern.h"
#include "tests/client/wire/wire_fixture.h"

namespace {

using namespace brindle::testing;
using namespace wire_test;

// Descriptor 0 replaced by one end of a socket pair for the test's life; the test reads and
// writes the other end. The process's own descriptor 0 comes back on destruction.
class StandardInputSocket {
 public:
  StandardInputSocket() {
    saved_ = ::dup(0);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    ::dup2(pair[0], 0);
    ::close(pair[0]);
    other_end_ = pair[1];
  }
  ~StandardInputSocket() {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    } else {
      ::close(0);
    }
    if (other_end_ >= 0) ::close(other_end_);
  }
  StandardInputSocket(const StandardInputSocket&) = delete;
  StandardInputSocket& operator=(const StandardInputSocket&) = delete;

  bool ready() const { return other_end_ >= 0; }
  // Puts bytes where a read of descriptor 0 would find them.
  void Offer(const std::string& bytes) const {
    ASSERT_EQ(::send(other_end_, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
  }
  // What was written to descriptor 0 (taken, without waiting).
  std::string Written() const { return Take(other_end_); }
  // What is still unread on descriptor 0 (taken, without waiting).
  static std::string Unread() { return Take(0); }

 private:
  static std::string Take(int fd) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
      out.append(chunk, static_cast<size_t>(n));
    return out;
  }
  int saved_ = -1;
  int other_end_ = -1;
};

TEST(WireUnconnected, NothingReachesDescriptorZeroAfterTheConnectionWasClosed) {
  StandardInputSocket standard_input;
  ASSERT_TRUE(standard_input.ready());

  // Two cursors that hold a server cursor (one to ask for more, one to kill), then a query
  // whose reply answers no request: the client closes the connection on it.
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, {Document().Int32("i", 0).bytes()})),
                     ExpectMessage(), Answer(Reply(8, {Document().Int32("i", 1).bytes()})),
                     ExpectMessage(), Send(Reply(0, {Document().Int32("i", 2).bytes()})), Drain()});
  Connection conn(peer.ConnectClient());
  ASSERT_GT(conn->socket_fd(), 0);
  PD_MONGO_CURSOR more = new_cursor(conn, "db.c");
  PD_MONGO_CURSOR kill = new_cursor(conn, "db.c");
  ASSERT_EQ(more.advance(), 0);
  ASSERT_EQ(kill.advance(), 0);
  PD_MONGO_CURSOR refused = new_cursor(conn, "db.c");
  ASSERT_EQ(refused.advance(), -1);
  ASSERT_EQ(refused.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
  ASSERT_EQ(conn->is_connected(), 0);
  ASSERT_EQ(conn->socket_fd(), 0);
  EXPECT_EQ(refused.close_cursor(), 0);

  Doc person;
  person.String("name", "intruder").Int32("age", 66).Finish();
  PD_MONGO_CURSOR second = new_cursor(conn, "db.c");
  struct Case {
    const char* name;
    std::function<int32_t()> run;
  };
  const Case cases[] = {
      {"insert",
       [&] {
         return conn->insert_document(text("db.c"), person.pointer(),
                                      NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>());
       }},
      {"a second cursor's query", [&] { return second.advance(); }},
      {"a command",
       [&] {
         return P_SRC_MONGO_STATIC().run_single_int_command(
             conn.pointer(), text("admin"), text("ping"), 1, NM_CLASS_POINTER<PD_BSON>());
       }},
      {"get more", [&] { return more.advance(); }},
      {"kill cursors", [&] { return kill.close_cursor(); }},
  };
  // A reply waits on descriptor 0 for each case: a client reading there would take it.
  const std::string waiting = Reply(0, {Document().String("name", "from descriptor 0").bytes()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standard_input.Offer(waiting);
    conn->set_connection_error(PC_MONGO_ERROR_T::no_error, text(""), 5);
    EXPECT_EQ(c.run(), -1);
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
    EXPECT_EQ(conn->errno_code(), 0);
    EXPECT_EQ(text_at(conn->errstr()), "Not connected.");
    EXPECT_EQ(standard_input.Written(), "");
    EXPECT_EQ(StandardInputSocket::Unread(), waiting);
  }
  EXPECT_EQ(second.current2().buffer_pointer().c_pointer, nullptr);
  EXPECT_EQ(second.close_cursor(), 0);
  EXPECT_EQ(more.close_cursor(), 0);
  conn->release_connection();
  peer.Join();
  EXPECT_EQ(peer.received_count(), 3u);
  EXPECT_EQ(peer.drained_bytes(), 0u);
}

}  // namespace
