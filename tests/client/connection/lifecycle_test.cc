// Opening a connection and its master check, against the test server and against a scripted
// peer for the answers the server does not give; the host refusal above 254 characters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "tests/client/connection/connection_support.h"
#include "tests/support/captured_output.h"
#include "tests/support/scripted_peer.h"
#include "testserver/cpp/test_server.h"

namespace {

using brindle::testing::Answer;
using brindle::testing::Close;
using brindle::testing::Document;
using brindle::testing::ExpectMessage;
using brindle::testing::GetInt32;
using brindle::testing::Hold;
using brindle::testing::Int32Le;
using brindle::testing::PutInt32;
using brindle::testing::Reply;
using brindle::testing::ScriptedPeer;
using brindle::testing::Send;
using brindle::testing::TestServer;
using connection_test::c_text;
using connection_test::open_descriptor_count;
using connection_test::text_at;

// A connection record made by default creation and initialised, released at the end of the
// test.
class ConnectionLifecycle : public testing::Test {
 protected:
  // The record is already created here, because the member's initialiser runs before the
  // constructor's body.
  ConnectionLifecycle() { conn.connection_struct_init(); }
  // Runs after every test, also where the record was released before or was not opened at all, so
  // release_connection has to cope with both.
  ~ConnectionLifecycle() override { conn.release_connection(); }

  // Needs an open that left a host record behind: it reads item 0 of primary(), which is null
  // after a release or a refused host name.
  std::string primary_host() { return text_at(conn.primary().item_at(0).host()); }

  PD_MONGO conn = nm_new_struct<PD_MONGO>();
};

TEST_F(ConnectionLifecycle, OpensToAMasterWithItsHostRecordAndTheAnnouncedSize) {
  TestServer server;
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), 0) << text_at(conn.errstr());

  ASSERT_FALSE(conn.primary().is_null());
  PD_MONGO_HOST_PORT primary = conn.primary().item_at(0);
  EXPECT_EQ(primary_host(), "127.0.0.1");
  EXPECT_EQ(primary.port(), server.port());
  // A direct open makes a list of one host, so the link to a next one must be null.
  EXPECT_TRUE(primary.next().is_null());
  EXPECT_EQ(conn.is_connected(), 1);
  // Zero stands for "no socket" in this record, as the failing opens below show; hence greater
  // than 0 and not merely non-negative.
  EXPECT_GT(conn.socket_fd(), 0);
  // The server's announced 16 MiB has replaced the 4194304 that initialisation stores.
  EXPECT_EQ(conn.max_document_size(), 16777216);
  EXPECT_EQ(conn.err(), 0);
}

TEST_F(ConnectionLifecycle, TheMasterCheckSendsExactlyThe63ByteQuery) {
  // The script ends after its reply (the connection stays open), so Join does not wait.
  ScriptedPeer peer({ExpectMessage(),
                     Answer(Reply(0, {Document().Bool("ismaster", true).Int32("ok", 1).bytes()}))});
  ASSERT_EQ(conn.open_connection(c_text(peer.host()), peer.port()), 0);
  // Joined before the bytes are looked at, so that the script has finished with them.
  peer.Join();

  // Header (16: length, id, response_to 0, opcode 2004), options (4), "admin.$cmd" and its
  // NUL (11), skip 0 and limit 1 (8), {"ismaster": 1} (19), the empty field selector (5).
  const std::string body = Int32Le(0) + std::string("admin.$cmd", 11) + Int32Le(0) + Int32Le(1) +
                           Document().Int32("ismaster", 1).bytes() + Document().bytes();
  // The second word, the request id, is a 0 to be filled in below; the remaining bytes are
  // compared as they stand.
  std::string expected = Int32Le(63) + Int32Le(0) + Int32Le(0) + Int32Le(2004) + body;
  std::string sent = peer.received(0);
  // Stops here on a wrong size, before the id is read from offset 4 of what was sent.
  ASSERT_EQ(sent.size(), 63u);
  PutInt32(expected, 4, GetInt32(sent, 4));  // the request id is the client's choice
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(conn.max_document_size(), 4194304);  // no "maxBsonObjectSize" in the answer
}

// The result depends on both "ismaster" and "ok", but the size is taken whenever the answer has
// one, even from a server that is not master.
TEST_F(ConnectionLifecycle, TheMasterAnswerDecidesTheResultAndTheDocumentLimit) {
  struct CASE {
    const char* name;
    std::string answer;  // the one reply the peer sends, whole
    int32_t result;
    int32_t err;
    int32_t max_document_size;
  };
  const auto reply = [](const Document& d) { return Reply(0, {d.bytes()}); };
  // The size is converted and not checked: 2048.9 becomes 2048, a string gives 0 and -5 stays -5,
  // so users of the limit can't count on a positive number. An answer without a document fails
  // with err 0, which means that callers must go by the result and not by err.
  const std::vector<CASE> cases = {
      {"size absent", reply(Document().Bool("ismaster", true).Int32("ok", 1)), 0, 0, 4194304},
      {"size as int32",
       reply(Document().Bool("ismaster", true).Int32("maxBsonObjectSize", 1000).Double("ok", 1)), 0,
       0, 1000},
      {"size as a string",
       reply(Document()
                 .Bool("ismaster", true)
                 .String("maxBsonObjectSize", "16777216")
                 .Int32("ok", 1)),
       0, 0, 0},
      {"size negative",
       reply(Document().Bool("ismaster", true).Int32("maxBsonObjectSize", -5).Int32("ok", 1)), 0, 0,
       -5},
      {"size as a double",
       reply(Document().Int32("ismaster", 1).Double("maxBsonObjectSize", 2048.9).Int32("ok", 1)), 0,
       0, 2048},
      {"not master, size still taken",
       reply(Document().Bool("ismaster", false).Int32("maxBsonObjectSize", 100).Int32("ok", 1)), -1,
       PC_MONGO_ERROR_T::not_master, 100},
      {"ismaster missing", reply(Document().Int32("ok", 1)), -1, PC_MONGO_ERROR_T::not_master,
       4194304},
      {"no ok", reply(Document().Bool("ismaster", true)), -1, PC_MONGO_ERROR_T::command_failed,
       4194304},
      {"ok false", reply(Document().Bool("ismaster", true).Double("ok", 0.0)), -1,
       PC_MONGO_ERROR_T::command_failed, 4194304},
      {"no document", Reply(0, {}), -1, 0, 4194304},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    // No connection_struct_init comes before the open, and the cases without a size still expect
    // 4194304.
    PD_MONGO record = nm_new_struct<PD_MONGO>();
    {
      // The peer keeps its side open after the answer, so the outcome comes from the answer and
      // not from a closed connection.
      ScriptedPeer peer({ExpectMessage(), Answer(c.answer), Hold(std::chrono::milliseconds(3000))});
      EXPECT_EQ(record.open_connection(c_text(peer.host()), peer.port()), c.result);
      EXPECT_EQ(record.err(), c.err);
      EXPECT_EQ(record.max_document_size(), c.max_document_size);
      // A failed master check keeps the socket until release.
      EXPECT_EQ(record.is_connected(), 1);
      EXPECT_GT(record.socket_fd(), 0);
      EXPECT_FALSE(record.primary().is_null());
      // Released inside the block, while the peer still exists, and before the next case makes a
      // record of its own.
      record.release_connection();
    }
  }
}

// A master answer refused for its frame fails the open with the connection closed, and a reply
// the peer sends past its answer is never taken for the next request's.
TEST_F(ConnectionLifecycle, ARefusedMasterAnswerClosesTheConnection) {
  struct CASE {
    const char* name;
    size_t offset;  // of the word edited in the answer
    int32_t value;
    const char* errstr;
  };
  // Offset 0 is the length, 8 the response_to and 12 the opcode. A reply needs 36 bytes, 16 of
  // message header and 20 of its own, so 35 is one too few; 67108865 is one more than 64 MiB.
  const CASE cases[] = {
      {"length 35", 0, 35, "Reply refused: its length is out of bounds."},
      {"length past 64 MiB", 0, 67108865, "Reply refused: its length is out of bounds."},
      {"response_to of another request", 8, 12345,
       "Reply refused: it does not answer the request."},
      {"opcode of a query", 12, 2004, "Reply refused: it does not answer the request."},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because the edit below overwrites four bytes of it.
    std::string answer = Reply(0, {Document().Bool("ismaster", true).Int32("ok", 1).bytes()});
    PutInt32(answer, c.offset, c.value);
    // Sent as is: a response_to of 0 would not be the request's (random, non-zero) id either.
    ScriptedPeer peer({ExpectMessage(), c.offset == 8 ? Send(answer) : Answer(answer), Hold()});
    PD_MONGO record = nm_new_struct<PD_MONGO>();
    EXPECT_EQ(record.open_connection(c_text(peer.host()), peer.port()), -1);
    // A refused frame counts as an I/O failure, but no system call failed, so the error number
    // stays 0 and the text alone tells the reason.
    EXPECT_EQ(record.err(), PC_MONGO_ERROR_T::io_failure);
    EXPECT_EQ(text_at(record.errstr()), c.errstr);
    EXPECT_EQ(record.errno_code(), 0);
    // After a bad frame the position in the stream can't be relied on, so the connection is closed
    // at once. A well-framed answer that merely fails the master check leaves it open until
    // release.
    EXPECT_EQ(record.is_connected(), 0);
    EXPECT_EQ(record.socket_fd(), 0);
    record.release_connection();
  }
}

// Without the check of response_to, the leftover reply would pass for the listing, and each later
// answer would be off by one.
TEST_F(ConnectionLifecycle, AnExtraReplyAfterTheMasterAnswerIsRefusedNotTakenAsTheNextAnswer) {
  const std::string master = Reply(0, {Document().Bool("ismaster", true).Int32("ok", 1).bytes()});
  const std::string extra = Reply(0, {Document().String("name", "not asked for").bytes()});
  ScriptedPeer peer({ExpectMessage(), Answer(master), Answer(extra), ExpectMessage(),
                     Answer(Reply(0, {Document().String("name", "the listing").bytes()})), Hold()});
  PD_MONGO record = nm_new_struct<PD_MONGO>();
  // The open succeeds: it reads one reply, and the extra one goes unnoticed until the next
  // request.
  ASSERT_EQ(record.open_connection(c_text(peer.host()), peer.port()), 0);
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  cursor.cursor_struct_init(record.as_class_pointer(), c_text("tutorial.people"));
  // The extra reply answers the master check's request, not the listing's query.
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
  EXPECT_EQ(record.err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(record.is_connected(), 0);
  // Closing the cursor succeeds although the connection is gone. It comes before the release
  // because the cursor was set up with a pointer to the record.
  EXPECT_EQ(cursor.close_cursor(), 0);
  record.release_connection();
}

// The server's refusal goes to lasterrstr and last_error_code, while err and errstr stay empty. A
// caller that sees -1 with err 0 has to look there for the reason.
TEST_F(ConnectionLifecycle, AnErrAnswerGives0WithTheServersTextAndCode) {
  ScriptedPeer peer(
      {ExpectMessage(),
       Answer(Reply(
           0, {Document().String("$err", "not authorized on admin").Int32("code", 13).bytes()})),
       Hold()});
  EXPECT_EQ(conn.open_connection(c_text(peer.host()), peer.port()), -1);
  EXPECT_EQ(conn.err(), 0);
  EXPECT_EQ(text_at(conn.errstr()), "");
  EXPECT_EQ(text_at(conn.lasterrstr()), "not authorized on admin");
  EXPECT_EQ(conn.last_error_code(), 13);
}

TEST_F(ConnectionLifecycle, APeerClosingBeforeTheReplyGivesIoFailureSayingSo) {
  ScriptedPeer peer({ExpectMessage(), Close()});
  EXPECT_EQ(conn.open_connection(c_text(peer.host()), peer.port()), -1);
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(text_at(conn.errstr()), "The server closed the connection.");
  EXPECT_EQ(conn.errno_code(), 0);
  // Unlike a refused frame, a close by the peer leaves the record marked as connected; the socket
  // is given up at the release.
  EXPECT_EQ(conn.is_connected(), 1);
}

TEST_F(ConnectionLifecycle, TheTestServersFaultsAreSeenAsTheirAnswers) {
  {
    TestServer server({"--fault-not-master"});
    EXPECT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), -1);
    EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::not_master);
    EXPECT_EQ(conn.is_connected(), 1);
    // Each block releases its connection before the next open on the same record; the last one is
    // left to the fixture's destructor.
    conn.release_connection();
  }
  {
    TestServer server({"--fault-ismaster-no-ok"});
    EXPECT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), -1);
    EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::command_failed);
    conn.release_connection();
  }
  {
    TestServer server({"--fault-max-bson-size-string"});
    EXPECT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), 0);
    EXPECT_EQ(conn.max_document_size(), 0);
  }
}

TEST_F(ConnectionLifecycle, AnUnresolvableNameGives3AndKeepsTheHostRecord) {
  int32_t result = 0;
  const CAPTURED_OUTPUT output = captured_output(
      [&] { result = conn.open_connection(c_text("no-such-host.invalid"), 27017); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::address_lookup_failed);
  // Only the beginning is compared, since the words after it come from the system's resolver.
  EXPECT_EQ(output.err.rfind("getaddrinfo failed: ", 0), 0u) << output.err;
  EXPECT_NE(output.err.back(), '\n');
  // The host record is made before the name is resolved and outlives the failure, so a failed open
  // still has to be released.
  EXPECT_EQ(primary_host(), "no-such-host.invalid");
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(conn.is_connected(), 0);
}

// A host name of exactly `length` characters under the reserved .invalid domain.
std::string invalid_host_of_length(size_t length) {
  std::string name;
  const std::string suffix = "invalid";
  // Adds labels of at most 63 characters, the limit of DNS, each with its dot. For 254, three
  // labels of 63 take 192 characters, a fourth of 54 takes 55, and "invalid" the last 7.
  while (name.size() + suffix.size() < length) {
    const size_t label = std::min<size_t>(63, length - suffix.size() - name.size() - 1);
    name += std::string(label, 'h') + ".";
  }
  return name + suffix;
}

TEST_F(ConnectionLifecycle, A254CharacterHostPassesWholeAndALongerOneIsRefusedBeforeResolution) {
  const std::string fits = invalid_host_of_length(254);
  // Checks the helper itself, as the test means nothing if the name misses the limit by one.
  ASSERT_EQ(fits.size(), 254u);
  CAPTURED_OUTPUT output = captured_output([&] { conn.open_connection(c_text(fits), 27017); });
  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::address_lookup_failed);  // resolved, and not found
  EXPECT_EQ(primary_host(), fits);
  // Frees the host record of the first open, so that the null primary() below shows that the
  // refused opens made none.
  conn.release_connection();

  // 255 is the first length refused: the host field has 255 bytes, and one of them is needed for
  // the NUL.
  for (size_t length : {size_t{255}, size_t{1000}}) {
    SCOPED_TRACE(length);
    const std::string too_long = invalid_host_of_length(length);
    int32_t result = 0;
    output = captured_output([&] { result = conn.open_connection(c_text(too_long), 27017); });
    // A name that is too long is refused outright. Cutting it to fit would look up, and perhaps
    // reach, a different host.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::host_too_long);
    EXPECT_EQ(text_at(conn.errstr()), "Host name too long; the limit is 254 characters.");
    EXPECT_EQ(conn.errno_code(), 0);
    EXPECT_TRUE(conn.primary().is_null());  // nothing copied or allocated
    EXPECT_EQ(output.err, "");              // nothing resolved
    EXPECT_EQ(conn.socket_fd(), 0);
    EXPECT_EQ(conn.is_connected(), 0);
  }
}

TEST_F(ConnectionLifecycle, NothingListeningGives2WithNoSocketLeft) {
  const uint16_t port = connection_test::closed_port();
  // Counted after closed_port() has closed its own socket, so the number covers what was open
  // before the attempt and nothing of the helper's.
  const int before = open_descriptor_count();

  EXPECT_EQ(conn.open_connection(c_text("127.0.0.1"), port), -1);

  EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::connect_failed);
  // The socket exists by the time the connect fails, so the open must close it and also reset the
  // field; a stale number could later close a descriptor that belongs to someone else.
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(conn.is_connected(), 0);
  EXPECT_EQ(primary_host(), "127.0.0.1");
  // A socket left open by the failed attempt would make this count one higher.
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(ConnectionLifecycle, AHostTextLyingInTheRecordItselfIsTakenBeforeTheRecordIsCleared) {
  TestServer server;
  conn.connection_struct_init();
  // Code 0 records no error; the call just places the host's text in the record's own error field.
  conn.set_connection_error(0, c_text("127.0.0.1"), 0);

  // The open clears the record, the error text included, so it has to copy the host first. Cleared
  // too early, the name would be empty by the time it is resolved.
  ASSERT_EQ(conn.open_connection(conn.errstr(), server.port()), 0);

  EXPECT_EQ(primary_host(), "127.0.0.1");
  EXPECT_EQ(text_at(conn.errstr()), "");
}

TEST_F(ConnectionLifecycle, AReleasedRecordOpensAgain) {
  TestServer server;
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), 0);
  conn.release_connection();
  // The release sets the pointer to the host record back to null, so neither the second open nor
  // the fixture's release meets the old one.
  EXPECT_TRUE(conn.primary().is_null());
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), 0);
  EXPECT_EQ(conn.is_connected(), 1);
}

}  // namespace
