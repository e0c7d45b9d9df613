// Wire messages byte for byte, as a scripted peer receives them, and the bounds of a reply.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo_header.h"
#include "client/pd_mongo_reply.h"
#include "client/pd_mongo_reply_fields.h"
#include "memory/nm_pointer_pointer.h"
#include "tests/client/wire/wire_fixture.h"

namespace {

using namespace brindle::testing;
using namespace wire_test;

// The 58 bytes are a 16-byte header, 4 bytes of flags, 16 for the name with its terminator and 22
// for the document. The document is 4 of length, 1 of type, 5 for the key "name", 4 of string
// length, 7 for "Alice!" and 1 closing byte.
TEST(WireMessage, InsertOfA22ByteDocumentIs58Bytes) {
  ScriptedPeer peer({Expect(58)});
  Connection conn(peer.ConnectClient());
  Doc document;
  document.String("name", "Alice!").Finish();
  ASSERT_EQ(document.size(), 22);

  ASSERT_EQ(conn->insert_document(text("tutorial.people"), document.pointer(),
                                  NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>()),
            0);
  // Joined before received() is looked at, so the script has run to its end and the message is
  // whole.
  peer.Join();
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(without_id(peer.received(0)),
            header(58, 2002) + Int32Le(0) + std::string("tutorial.people", 16) + document.bytes());
}

// The new cursor is given neither a query nor a field selection, and both places on the wire are
// still filled.
TEST(WireMessage, QueryWithNeitherDocumentCarriesTheEmptyDocumentTwice) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {}))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "tutorial.people");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
  EXPECT_EQ(cursor.close_cursor(), 0);
  peer.Join();
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end. An
  // empty document is its own length, 5, and a closing zero.
  const std::string empty("\x05\0\0\0\0", 5);
  // 39 is everything but the name's characters: 16 header, 4 flags, 1 terminator, 4 to skip, 4 to
  // return and two documents of 5. With 15 characters of name the length is 54.
  EXPECT_EQ(without_id(peer.received(0)), header(39 + 15, 2004) + Int32Le(0) +
                                              std::string("tutorial.people", 16) + Int32Le(0) +
                                              Int32Le(0) + empty + empty);
}

// A reply of `count` one-element documents {i: k}.
std::vector<std::string> numbered(int count, int first = 0) {
  std::vector<std::string> documents;
  for (int k = first; k < first + count; ++k) documents.push_back(Document().Int32("i", k).bytes());
  return documents;
}

// With limit 10 and 4 documents seen, the get more asks for 6. Limit 0 sets no bound, so 0 is sent
// again instead of 0 - 4.
TEST(WireMessage, GetMoreAsksForWhatTheLimitLeaves) {
  struct Case {
    int32_t limit;
    int32_t wanted;
  };
  for (const Case c : {Case{0, 0}, Case{10, 6}}) {
    SCOPED_TRACE(c.limit);
    // Eight different bytes, so a swapped or cut half of the id shows in the comparison.
    const int64_t id = 0x0102030405060708;
    ScriptedPeer peer(
        {ExpectMessage(), Answer(Reply(id, numbered(4))), ExpectMessage(), Answer(Reply(0, {}))});
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    cursor.set_limit(c.limit);
    // These four come out of the first reply; only the fifth advance has to go back to the server.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(cursor.advance(), 0);
    EXPECT_EQ(cursor.seen(), 4);
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
    EXPECT_EQ(cursor.close_cursor(), 0);
    peer.Join();
    // The number to return follows 16 of header, 4 of flags, 5 for "db.c" with its terminator and
    // 4 to skip, at offset 29.
    EXPECT_EQ(GetInt32(peer.received(0), 25 + 4), c.limit);  // the query's number to return
    EXPECT_EQ(without_id(peer.received(1)), header(33 + 4, 2005) + Int32Le(0) +
                                                std::string("db.c", 5) + Int32Le(c.wanted) +
                                                Int64Le(id));
  }
}

TEST(WireMessage, KillCursorsAfterTheLimitCutTheWalk) {
  const int64_t id = -77;  // server ids may be negative
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(id, numbered(1))), ExpectMessage()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  // The limit equals the one document in the reply while the server's id is still open, so closing
  // the cursor has something to kill.
  cursor.set_limit(1);
  ASSERT_EQ(cursor.advance(), 0);
  // The limit is reached: no get more is sent.
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
  EXPECT_EQ(cursor.close_cursor(), 0);
  peer.Join();
  EXPECT_EQ(GetInt32(peer.received(0), 25 + 4), 1);
  const std::string kill = peer.received(1);
  // 16 of header, a zero word, a count word and one 8-byte id. Fatal on mismatch, since substr
  // below throws when the message is shorter than 16.
  ASSERT_EQ(kill.size(), 32u);
  EXPECT_EQ(kill.substr(16, 8), std::string("\0\0\0\0\x01\0\0\0", 8));
  EXPECT_EQ(without_id(kill), header(32, 2007) + Int32Le(0) + Int32Le(1) + Int64Le(id));
  // A second close sends and frees nothing.
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// --- Replies ------------------------------------------------------------------------------

// Reads one reply with receive_reply on a cursor that holds none; the reply block stays with
// `reply`.
class ReplyRead {
 public:
  // Keeps a reference to the connection, so declare the ReplyRead after it: locals are destroyed
  // in reverse order, and the destructor's close_cursor may still need to send on that connection.
  explicit ReplyRead(Connection& conn) : conn_(conn) {
    cursor_.cursor_struct_init(conn.pointer(), text("db.c"));
  }
  ~ReplyRead() { cursor_.close_cursor(); }
  // The reply to the request `request_id` (the replies built by Reply answer 0).
  int32_t read(int32_t request_id = 0) {
    // Passes the address of the cursor's own reply field, so a reply that is taken lands where
    // reply() looks and where close_cursor finds it.
    return cursor_.receive_reply(conn_.pointer(),
                                 nm_from_pointer<NM_POINTER_POINTER<PD_MONGO_REPLY>>(nm_offset(
                                     cursor_.internal_c_pointer, PD_MONGO_CURSOR::REPLY_OFFSET)),
                                 request_id);
  }
  void* reply() { return cursor_.reply().c_pointer; }
  int32_t cursor_err() { return cursor_.err(); }

 private:
  Connection& conn_;
  PD_MONGO_CURSOR cursor_ = nm_new_struct<PD_MONGO_CURSOR>();
};

TEST(WireReply, ExactlyTheHeaderAndPrefixIsAccepted) {
  const int64_t id = 0x1122334455667788;
  std::string reply = Reply(id, {}, 0, 8);
  // The reply's own id, 41, differs from the request it answers, 42, so matching on the wrong word
  // would fail the read below.
  PutInt32(reply, 4, 41);
  PutInt32(reply, 8, 42);
  ASSERT_EQ(reply.size(), 36u);
  ScriptedPeer peer({Send(reply), Hold()});
  Connection conn(peer.ConnectClient());
  ReplyRead read(conn);
  ASSERT_EQ(read.read(42), 0);
  ASSERT_NE(read.reply(), nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(read.reply()), 36), reply);
  EXPECT_EQ(PD_MONGO_HEADER::len_at(read.reply()), 36);
  EXPECT_EQ(PD_MONGO_REPLY_FIELDS::cursor_id_at(nm_offset(read.reply(), 16)), id);
}

// A refused reply is never taken, and since its rest stays unread the connection is closed:
// nothing read later could be in step.
TEST(WireReply, RefusedRepliesCloseTheConnection) {
  struct CASE {
    const char* name;
    size_t offset;  // of the word edited
    int32_t value;
    int32_t result;
    const char* errstr;
  };
  const char* const length_text = "Reply refused: its length is out of bounds.";
  const char* const answer_text = "Reply refused: it does not answer the request.";
  // The accepted lengths run from 36 to 67108864; 35 and 67108865 are the nearest values outside.
  // A bad length gives its own result code, any other mismatch -1.
  const CASE cases[] = {
      {"length 35", 0, 35, PC_MONGO_ERROR_T::reply_size_invalid, length_text},
      {"length 0", 0, 0, PC_MONGO_ERROR_T::reply_size_invalid, length_text},
      {"length -1", 0, -1, PC_MONGO_ERROR_T::reply_size_invalid, length_text},
      {"length INT32_MIN", 0, -2147483647 - 1, PC_MONGO_ERROR_T::reply_size_invalid, length_text},
      {"length 64 MiB + 1", 0, 67108865, PC_MONGO_ERROR_T::reply_size_invalid, length_text},
      {"response_to of another request", 8, 8, -1, answer_text},
      {"response_to -1", 8, -1, -1, answer_text},
      {"opcode 0", 12, 0, -1, answer_text},
      {"opcode of a query", 12, 2004, -1, answer_text},
      {"opcode of a message", 12, 2013, -1, answer_text},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = Reply(5, numbered(1));
    PutInt32(reply, 8, 7);  // the answer to request 7
    // Must come after the 7 is written: the response_to rows overwrite that same word, while the
    // others keep a matching answer and fail only on their own word.
    PutInt32(reply, c.offset, c.value);
    ScriptedPeer peer({Send(reply + "MARK"), Hold()});
    Connection conn(peer.ConnectClient());
    ReplyRead read(conn);
    EXPECT_EQ(read.read(7), c.result);
    EXPECT_EQ(read.reply(), nullptr);
    EXPECT_EQ(read.cursor_err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
    // The connection records io_failure even where the call itself returned reply_size_invalid.
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
    EXPECT_EQ(text_at(conn->errstr()), c.errstr);
    // No system call failed, so there is no errno to report.
    EXPECT_EQ(conn->errno_code(), 0);
    EXPECT_EQ(conn->is_connected(), 0);
    EXPECT_EQ(conn->socket_fd(), 0);
  }
}

TEST(WireReply, The64MiBLimitItselfIsAccepted) {
  constexpr int32_t kMax = 67108864;
  // Fills the reply to exactly the limit. Taken off are 36 for header and prefix, 4 document
  // length, 1 type, 2 for the key, 4 string length, 1 string terminator and 1 closing byte, which
  // leaves 67108815 characters.
  std::string document =
      Document().String("s", std::string(kMax - 36 - 4 - 1 - 2 - 4 - 1 - 1, 'x')).bytes();
  ASSERT_EQ(document.size(), static_cast<size_t>(kMax - 36));
  ScriptedPeer peer({Send(Reply(0, {document})), Hold()});
  Connection conn(peer.ConnectClient());
  ReplyRead read(conn);
  ASSERT_EQ(read.read(), 0);
  EXPECT_EQ(PD_MONGO_HEADER::len_at(read.reply()), kMax);
  EXPECT_EQ(std::memcmp(nm_offset(read.reply(), 36), document.data(), document.size()), 0);
}

TEST(WireReply, PeerClosingBeforeOrInsideTheReplyIsAnIoFailure) {
  const std::string whole = Reply(0, numbered(2));
  // The cuts fall before any byte, inside the header, right after header and prefix, and one byte
  // short of the end. The whole is 36 + 2 * 12 = 60 bytes, so the last sends 59.
  for (const size_t sent : {size_t{0}, size_t{10}, size_t{36}, whole.size() - 1}) {
    SCOPED_TRACE(sent);
    ScriptedPeer peer({Send(whole.substr(0, sent)), Close()});
    Connection conn(peer.ConnectClient());
    ReplyRead read(conn);
    errno = ENOENT;  // a stale errno from some earlier call is not the reason
    EXPECT_EQ(read.read(), -1);
    EXPECT_EQ(read.reply(), nullptr);  // a block already taken was released
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
    EXPECT_EQ(text_at(conn->errstr()), "The server closed the connection.");
    EXPECT_EQ(conn->errno_code(), 0);
    // Unlike a refused reply, the peer's close leaves the record marked as connected.
    EXPECT_EQ(conn->is_connected(), 1);
  }
}

TEST(WireMessage, SendFailureReleasesTheMessageAndReportsIt) {
  ScriptedPeer peer({Close()});
  Connection conn(peer.ConnectClient());
  // Waits until the peer has closed, so the writes below go to a socket with nobody reading.
  peer.Join();
  Doc document;
  document.Int32("a", 1).Finish();
  // The first writes may still be taken by the kernel after the peer closed; keep writing until
  // the broken pipe shows.
  int32_t result = 0;
  // Stops at the first failure, so result and the connection's error belong to the same call; the
  // bound of 100 ends the loop if no write ever fails.
  for (int k = 0; k < 100 && result == 0; ++k) {
    result = conn->insert_document(text("db.c"), document.pointer(),
                                   NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>());
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
  // EPIPE on Linux. Getting this far also shows that the failed write did not end the process
  // through SIGPIPE.
  EXPECT_EQ(conn->errno_code(), 32);
  EXPECT_EQ(conn->is_connected(), 0);
}

}  // namespace
