// Cursors against a scripted peer: batches, get more, the limit, server errors, refused query
// documents, failed exchanges, and hostile replies whose documents do not tile them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include <string>
#include <vector>

#include "bson/pc_bson_type.h"
#include "bson/pd_bson_iterator.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo_header.h"
#include "memory/nm_bytes.h"
#include "tests/client/wire/wire_fixture.h"

namespace {

using namespace brindle::testing;
using namespace wire_test;

std::vector<std::string> numbered(int count, int first = 0) {
  std::vector<std::string> documents;
  for (int k = first; k < first + count; ++k) documents.push_back(Document().Int32("i", k).bytes());
  return documents;
}

// Walks the cursor to its end: the documents handed out, in order.
std::vector<std::string> walk(PD_MONGO_CURSOR& cursor, int at_most = 10000) {
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < at_most && cursor.advance() == 0)
    out.push_back(current_bytes(cursor));
  return out;
}

TEST(Cursor, EmptyResultEndsAtOnceAndKillsNothing) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {})), ExpectMessage()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
  EXPECT_EQ(cursor.close_cursor(), 0);
  conn->release_connection();
  peer.Join();
  EXPECT_TRUE(peer.ended_early());
  EXPECT_EQ(peer.received(1), "");  // no kill cursors
}

TEST(Cursor, EmptyFirstBatchWithACursorFetchesMoreAtOnce) {
  ScriptedPeer peer(
      {ExpectMessage(), Answer(Reply(9, {})), ExpectMessage(), Answer(Reply(0, numbered(2)))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(walk(cursor), numbered(2));
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
  EXPECT_EQ(cursor.seen(), 2);
  EXPECT_EQ(cursor.close_cursor(), 0);
  peer.Join();
  EXPECT_EQ(GetInt32(peer.received(1), 12), 2005);
}

TEST(Cursor, BatchesFollowOneAnotherThroughGetMore) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, numbered(3))), ExpectMessage(),
                     Answer(Reply(9, numbered(3, 3))), ExpectMessage(),
                     Answer(Reply(0, numbered(1, 6)))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(walk(cursor), numbered(7));
  EXPECT_EQ(cursor.seen(), 7);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A walk over a document of a reply the cursor has moved past ends with the reply: the
// iterator reads as ended and touches none of the freed bytes (under ASan, a read there fails).
TEST(Cursor, AWalkOverADocumentOfAReleasedReplyEndsWithIt) {
  ScriptedPeer peer({ExpectMessage(),
                     Answer(Reply(9, {Document().Int32("a", 1).Int32("b", 2).bytes()})),
                     ExpectMessage(), Answer(Reply(0, numbered(1)))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  ASSERT_EQ(cursor.advance(), 0);
  PD_BSON_ITERATOR it = nm_new_struct<PD_BSON_ITERATOR>();
  it.iterator_start(cursor.current2().as_class_pointer());
  ASSERT_EQ(it.iterator_advance(), PC_BSON_TYPE::BSON_INT);
  ASSERT_EQ(cursor.advance(), 0);  // the get more: the first reply is released
  EXPECT_EQ(it.iterator_advance(), PC_BSON_TYPE::BSON_EOO);
  EXPECT_EQ(it.value_as_int(), 0);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

TEST(Cursor, EmptyGetMoreEndsWithAwaitingDataOnlyWhileTheCursorStaysOpen) {
  struct Case {
    int64_t later_id;
    int32_t err;
  };
  for (const Case c : {Case{9, PC_MONGO_CURSOR_ERROR_T::awaiting_data},
                       Case{0, PC_MONGO_CURSOR_ERROR_T::no_more_documents}}) {
    SCOPED_TRACE(c.later_id);
    ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, numbered(1))), ExpectMessage(),
                       Answer(Reply(c.later_id, {})), ExpectMessage()});
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    EXPECT_EQ(walk(cursor), numbered(1));
    EXPECT_EQ(cursor.err(), c.err);
    EXPECT_EQ(cursor.current2().buffer_pointer().c_pointer, nullptr);  // never into an empty reply
    EXPECT_EQ(cursor.close_cursor(), 0);
    conn->release_connection();
    peer.Join();
    // The cursor still open on the server is killed on close.
    EXPECT_EQ(peer.received(2).size(), c.later_id != 0 ? 32u : 0u);
  }
}

TEST(Cursor, ServerErrorInTheFirstReply) {
  const std::string error = Document().String("$err", "bad query").Int32("code", 2).bytes();
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {error}, -1, 2))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  EXPECT_EQ(cursor.seen(), 0);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(text_at(conn->lasterrstr()), "bad query");
  EXPECT_EQ(conn->last_error_code(), 2);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

TEST(Cursor, AnErrorWithAnyTypeCounts) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {Document().Int32("$err", 1).bytes()}))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  EXPECT_EQ(text_at(conn->lasterrstr()), "");
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A reply that is the server's failure, and what the connection then holds of the server's
// error.
struct FailedReply {
  const char* name;
  std::string reply;
  std::string lasterrstr;
  int32_t last_error_code;
};

// A first reply the server flags as failed is its failure, whatever documents it carries: no
// document of it is handed out, and a cursor it names is not the client's to kill.
TEST(Cursor, FlaggedFirstRepliesFailWithQueryFailedUnwalked) {
  const std::string person = Document().String("name", "intruder").Int32("age", 66).bytes();
  const std::string error = Document().String("$err", "bad query").Int32("code", 17).bytes();
  const FailedReply cases[] = {
      {"QueryFailure with a person", Reply(0, {person}, -1, 2), "", 0},
      {"QueryFailure with $err and a person", Reply(0, {error, person}, -1, 2), "", 0},
      {"QueryFailure with $err", Reply(0, {error}, -1, 2), "bad query", 17},
      {"QueryFailure, no documents", Reply(0, {}, -1, 2), "", 0},
      {"CursorNotFound with a person, cursor named", Reply(9, {person}, -1, 1), "", 0},
      {"CursorNotFound beside other flag bits", Reply(0, {person}, -1, 1 | 8), "", 0},
  };
  for (const FailedReply& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({ExpectMessage(), Answer(c.reply), ExpectMessage(), Close()});
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
    EXPECT_EQ(text_at(conn->lasterrstr()), c.lasterrstr);
    EXPECT_EQ(conn->last_error_code(), c.last_error_code);
    EXPECT_EQ(cursor.reply().c_pointer, nullptr);  // released unwalked
    EXPECT_EQ(cursor.current2().buffer_pointer().c_pointer, nullptr);
    EXPECT_EQ(cursor.seen(), 0);
    EXPECT_EQ(cursor.close_cursor(), 0);
    conn->release_connection();
    peer.Join();
    EXPECT_EQ(peer.received(1), "");  // no kill cursors
  }
}

// A further advance after query_failed sends the query again; the error reply held until then
// is released first (the sanitized run's leak check sees it otherwise).
TEST(Cursor, AdvanceAfterQueryFailedReleasesTheErrorReplyAndAsksAgain) {
  const std::string error = Document().String("$err", "try again").bytes();
  ScriptedPeer peer(
      {ExpectMessage(), Answer(Reply(0, {error})), ExpectMessage(), Answer(Reply(0, numbered(2)))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  EXPECT_EQ(walk(cursor), numbered(2));
  EXPECT_EQ(cursor.seen(), 2);
  EXPECT_EQ(cursor.close_cursor(), 0);
  peer.Join();
  EXPECT_EQ(without_id(peer.received(0)), without_id(peer.received(1)));
}

TEST(Cursor, RefusedQueryDocumentsSendNothing) {
  struct Case {
    bool on_fields;
    bool unfinished;  // else not valid UTF-8
    int32_t conn_err;
  };
  for (const Case c : {Case{false, true, PC_MONGO_ERROR_T::document_unfinished},
                       Case{false, false, PC_MONGO_ERROR_T::document_invalid},
                       Case{true, true, PC_MONGO_ERROR_T::document_unfinished},
                       Case{true, false, PC_MONGO_ERROR_T::document_invalid}}) {
    SCOPED_TRACE(c.on_fields * 2 + c.unfinished);
    ScriptedPeer peer({ExpectMessage()});
    Connection conn(peer.ConnectClient());
    Doc bad;
    bad.Int32("a", 1);
    if (!c.unfinished) {
      bad.Finish();
      bad.record.set_error_flags(PD_BSON::ERROR_BAD_UTF8);
    }
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    if (c.on_fields) {
      cursor.set_fields(bad.pointer());
    } else {
      cursor.set_query(bad.pointer());
    }
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::document_rejected);
    EXPECT_EQ(conn->err(), c.conn_err);
    EXPECT_EQ(cursor.close_cursor(), 0);
    conn->release_connection();
    peer.Join();
    EXPECT_TRUE(peer.ended_early());
    EXPECT_EQ(peer.received(0), "");
  }
}

TEST(Cursor, FailedGetMoreClosesTheCursor) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, numbered(2))), Close()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(walk(cursor), numbered(2));
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  EXPECT_EQ(cursor.ns().c_pointer, nullptr);
  EXPECT_EQ(cursor.current2().buffer_pointer().c_pointer, nullptr);
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A reply refused for its frame, first or after a get more, is never walked: the connection
// is closed (the reply's rest stays unread in the socket), the cursor shows reply_malformed,
// and every later call fails instead of reading out of step.
TEST(Cursor, RefusedRepliesEndTheWalkAndCloseTheConnection) {
  struct Case {
    const char* name;
    bool on_get_more;
    size_t offset;  // of the word edited in the refused reply
    int32_t value;
  };
  const Case cases[] = {
      {"query, length 35", false, 0, 35},
      {"query, length past 64 MiB", false, 0, 67108865},
      {"query, response_to of another request", false, 8, 77},
      {"query, opcode 2004", false, 12, 2004},
      {"get more, length 35", true, 0, 35},
      {"get more, length -1", true, 0, -1},
      {"get more, response_to of another request", true, 8, 77},
      {"get more, opcode 2005", true, 12, 2005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refused = Reply(0, numbered(1, 5));
    std::vector<PeerStep> steps = {ExpectMessage()};
    if (c.on_get_more) {
      steps.push_back(Answer(Reply(9, numbered(2))));
      steps.push_back(ExpectMessage());
    }
    // The reply after the refused one is a good answer that must not be read as the next.
    const std::string after = Reply(0, numbered(1, 7));
    if (c.offset == 8) {
      PutInt32(refused, 8, c.value);
      steps.push_back(Send(refused + after));
    } else {
      PutInt32(refused, c.offset, c.value);
      steps.push_back(Answer(refused + after));
    }
    steps.push_back(Hold());
    ScriptedPeer peer(std::move(steps));
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    EXPECT_EQ(walk(cursor), c.on_get_more ? numbered(2) : std::vector<std::string>());
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
    EXPECT_EQ(cursor.reply().c_pointer, nullptr);
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
    EXPECT_EQ(conn->errno_code(), 0);
    EXPECT_EQ(conn->is_connected(), 0);
    EXPECT_EQ(conn->socket_fd(), 0);
    // Later calls fail; none hands out the good reply that followed.
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.current2().buffer_pointer().c_pointer, nullptr);
    EXPECT_EQ(cursor.close_cursor(), 0);
  }
}

// A get more the server could not serve ends the walk as the server's failure, never as data
// nor as a quiet end.
TEST(Cursor, GetMoreFailuresEndTheWalkWithQueryFailed) {
  const std::string killed =
      Document().String("$err", "getMore: cursor killed").Int32("code", 43).bytes();
  const FailedReply cases[] = {
      {"QueryFailure with $err", Reply(0, {killed}, -1, 2), "getMore: cursor killed", 43},
      {"QueryFailure with $err, cursor still named", Reply(9, {killed}, -1, 2),
       "getMore: cursor killed", 43},
      {"CursorNotFound, no documents", Reply(0, {}, -1, 1), "", 0},
      {"CursorNotFound beside other flag bits", Reply(0, {}, -1, 1 | 8), "", 0},
      {"QueryFailure, no documents", Reply(0, {}, -1, 2), "", 0},
      {"a single $err document, no flag", Reply(0, {killed}), "getMore: cursor killed", 43},
      {"CursorNotFound with a document", Reply(0, numbered(1, 2), -1, 1), "", 0},
  };
  for (const FailedReply& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, numbered(2))), ExpectMessage(),
                       Answer(c.reply), ExpectMessage(), Close()});
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    EXPECT_EQ(walk(cursor), numbered(2));
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
    EXPECT_EQ(text_at(conn->lasterrstr()), c.lasterrstr);
    EXPECT_EQ(conn->last_error_code(), c.last_error_code);
    EXPECT_EQ(cursor.reply().c_pointer, nullptr);  // released unwalked
    EXPECT_EQ(cursor.seen(), 2);
    // Asking again hands nothing out and asks the server nothing.
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.current2().buffer_pointer().c_pointer, nullptr);
    EXPECT_EQ(cursor.close_cursor(), 0);
    conn->release_connection();
    peer.Join();
    EXPECT_EQ(peer.received(2), "");  // nothing more sent, no kill cursors
  }
}

// With FREE_RECORD_ON_CLOSE, a failed get more closes the cursor and so releases its record;
// the caller's usual calls afterwards touch nothing (a freed or null record fails under the
// sanitizers) and release nothing more.
TEST(Cursor, AFailedGetMoreOnACursorThatFreesItsRecordLeavesNothingToTouch) {
  struct Case {
    const char* name;
    std::vector<PeerStep> after_first;  // the steps after the first batch
  };
  std::string refused = Reply(0, numbered(1));
  PutInt32(refused, 0, 35);
  std::vector<Case> cases;
  cases.push_back({"peer gone", {Close()}});
  cases.push_back({"refused reply", {ExpectMessage(), Answer(refused), Hold()}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerStep> steps = {ExpectMessage(), Answer(Reply(9, numbered(2)))};
    for (PeerStep& step : c.after_first) steps.push_back(std::move(step));
    ScriptedPeer peer(std::move(steps));
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    cursor.set_flags(PD_MONGO_CURSOR::FREE_RECORD_ON_CLOSE);
    EXPECT_EQ(walk(cursor), numbered(2));
    EXPECT_EQ(cursor.internal_c_pointer, nullptr);  // the failed get more released it
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.close_cursor(), 0);
    EXPECT_EQ(cursor.advance(), -1);
  }
}

// close_cursor answers the send of kill cursors: -1 when it fails, with everything released.
TEST(Cursor, CloseAnswersAFailedKillCursors) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, numbered(1))), Close()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  ASSERT_EQ(cursor.advance(), 0);
  peer.Join();
  // The first writes may still be taken by the kernel after the peer closed; the descriptor is
  // shut for writing so that the kill cursors' send fails at once.
  ASSERT_EQ(::shutdown(conn->socket_fd(), SHUT_WR), 0);
  EXPECT_EQ(cursor.close_cursor(), -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
  EXPECT_EQ(conn->errno_code(), EPIPE);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  EXPECT_EQ(cursor.ns().c_pointer, nullptr);
  EXPECT_EQ(cursor.close_cursor(), 0);  // nothing left to kill
}

TEST(Cursor, RecordFreedOnCloseWhenAsked) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, numbered(1)))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  cursor.set_flags(PD_MONGO_CURSOR::FREE_RECORD_ON_CLOSE);
  EXPECT_EQ(walk(cursor), numbered(1));
  EXPECT_EQ(cursor.close_cursor(), 0);
  // The record went back through the free hook; the object no longer holds it (no double free
  // when it is destroyed).
  EXPECT_EQ(cursor.internal_c_pointer, nullptr);
}

// --- Hostile replies ----------------------------------------------------------------------
//
// Each case is a good reply with bytes edited. The reply block is exactly as long as the reply,
// so under AddressSanitizer any read past it fails the test.

struct Hostile {
  const char* name;
  std::vector<std::string> documents;  // the reply's documents, edited below
  int32_t size_offset;                 // offset in the document bytes of a size word to edit, or -1
  int32_t size;
  std::string tail;  // bytes after the documents
  size_t good;       // documents handed out before the walk ends
};

TEST(CursorHostileReply, DocumentsThatDoNotTileTheReplyEndTheWalk) {
  const std::string one = Document().Int32("i", 0).bytes();  // 12 bytes
  const std::vector<Hostile> cases = {
      {"a document announced, no bytes", {""}, -1, 0, "", 0},
      {"size 0 first", {one}, 0, 0, "", 0},
      {"size 4 first", {one}, 0, 4, "", 0},
      {"negative size", {one}, 0, -12, "", 0},
      {"size past the end", {one}, 0, 13, "", 0},
      {"huge size", {one}, 0, 0x7fffffff, "", 0},
      {"second of size 0", {one, one}, 12, 0, "", 1},
      {"second past the end", {one, one}, 12, 100, "", 1},
      {"three stray bytes", {one}, -1, 0, std::string("\x05\0\0", 3), 1},
      {"four stray bytes", {one}, -1, 0, std::string("\x05\0\0\0", 4), 1},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (const std::string& d : c.documents) body += d;
    if (c.size_offset >= 0) PutInt32(body, static_cast<size_t>(c.size_offset), c.size);
    body += c.tail;
    std::string reply = Reply(0, {body}, static_cast<int32_t>(c.documents.size()));
    ScriptedPeer peer({ExpectMessage(), Answer(reply), Hold()});
    Connection conn(peer.ConnectClient());
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    const std::vector<std::string> out = walk(cursor, 50);
    ASSERT_EQ(out.size(), c.good);
    for (const std::string& d : out) EXPECT_EQ(d, one);
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
    // Asking again neither loops nor hands out the refused document.
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
    EXPECT_EQ(cursor.close_cursor(), 0);
  }
}

// The number a reply announces only decides whether a batch is empty and feeds seen: any
// value is counted in 32-bit wrapping arithmetic (no overflow), and the documents walked are
// the ones the bytes hold.
TEST(CursorHostileReply, AnnouncedNumbersAreCountedNotTrusted) {
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(9, numbered(1), 2147483647)), ExpectMessage(),
                     Answer(Reply(9, numbered(2, 1), 2147483647)), ExpectMessage(),
                     Answer(Reply(0, numbered(1, 3), -5))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  cursor.set_limit(-3);  // no limit for the cursor's own test
  EXPECT_EQ(walk(cursor), numbered(4));
  EXPECT_EQ(cursor.seen(), static_cast<int32_t>(2u * 2147483647u - 5u));
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A single document whose size runs past the reply is not searched for "$err".
TEST(CursorHostileReply, ASingleDocumentPastTheEndIsNotSearchedForAnError) {
  std::string error = Document().String("$err", "x").bytes();
  PutInt32(error, 0, 1000);
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {error})), Hold()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
  EXPECT_EQ(text_at(conn->lasterrstr()), "");
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A document is handed out only with its own length inside the reply, and the reply block is
// exactly as long as the reply: a document whose inner value claims more than its declared
// size is handed out with that size, and the next step ends at the reply's end without
// reading past it.
TEST(CursorHostileReply, HandedOutDocumentsEndInsideTheirReply) {
  // The document's declared size is right, but its last element claims a longer string.
  std::string doc = Document().String("s", "abc").bytes();
  PutInt32(doc, 7, 1000);
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {doc})), Hold()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  ASSERT_EQ(cursor.advance(), 0);
  const char* reply = static_cast<const char*>(cursor.reply().c_pointer);
  const char* at = static_cast<const char*>(cursor.current2().buffer_pointer().c_pointer);
  EXPECT_EQ(at, reply + 36);
  EXPECT_EQ(current_bytes(cursor), doc);
  EXPECT_EQ(PD_MONGO_HEADER::len_at(reply), static_cast<int32_t>(36 + doc.size()));
  EXPECT_EQ(cursor.current2().finished(), 1);
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

}  // namespace
