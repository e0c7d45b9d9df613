// Cursors against a scripted peer: batches, get more, the limit, server errors, refused query
// documents, failed exchanges, and hostile replies whose documents do not tile them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bson_fields.h"
#include "pc_mongo_error_t.h"
#include "pd_bson_iterator.h"
#include "wire_fixture.h"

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
  while (static_cast<int>(out.size()) < at_most && cursor.advance() == 0) out.push_back(current_bytes(cursor));
  return out;
}

TEST(Cursor, EmptyResultEndsAtOnceAndKillsNothing) {
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, {})), ExpectMessage()});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(9, {})), ExpectMessage(), Send(Reply(0, numbered(2)))});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(9, numbered(3))), ExpectMessage(), Send(Reply(9, numbered(3, 3))),
                     ExpectMessage(), Send(Reply(0, numbered(1, 6)))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(walk(cursor), numbered(7));
  EXPECT_EQ(cursor.seen(), 7);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

TEST(Cursor, EmptyGetMoreEndsWithAwaitingDataOnlyWhileTheCursorStaysOpen) {
  struct Case {
    int64_t later_id;
    int32_t err;
  };
  for (const Case c : {Case{9, PC_MONGO_CURSOR_ERROR_T::awaiting_data}, Case{0, PC_MONGO_CURSOR_ERROR_T::no_more_documents}}) {
    SCOPED_TRACE(c.later_id);
    ScriptedPeer peer({ExpectMessage(), Send(Reply(9, numbered(1))), ExpectMessage(), Send(Reply(c.later_id, {})),
                       ExpectMessage()});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, {error}, -1, 2))});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, {Document().Int32("$err", 1).bytes()}))});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  EXPECT_EQ(text_at(conn->lasterrstr()), "");
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A further advance after query_failed sends the query again; the error reply held until then
// is released first (the sanitized run's leak check sees it otherwise).
TEST(Cursor, AdvanceAfterQueryFailedReleasesTheErrorReplyAndAsksAgain) {
  const std::string error = Document().String("$err", "try again").bytes();
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, {error})), ExpectMessage(), Send(Reply(0, numbered(2)))});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(9, numbered(2))), Close()});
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

TEST(Cursor, RefusedReplyLengthFailsTheQuery) {
  std::string reply = Reply(0, numbered(1));
  PutInt32(reply, 0, 35);
  ScriptedPeer peer({ExpectMessage(), Send(reply), Hold()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

TEST(Cursor, RecordFreedOnCloseWhenAsked) {
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, numbered(1)))});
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
    ScriptedPeer peer({ExpectMessage(), Send(reply), Hold()});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(9, numbered(1), 2147483647)), ExpectMessage(),
                     Send(Reply(9, numbered(2, 1), 2147483647)), ExpectMessage(), Send(Reply(0, numbered(1, 3), -5))});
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
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, {error})), Hold()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
  EXPECT_EQ(text_at(conn->lasterrstr()), "");
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// A document handed out ends inside the reply: a walk bounded by its own length stays there.
TEST(CursorHostileReply, HandedOutDocumentsReadOnlyTheirOwnBytes) {
  // The document's declared size is right, but its last element claims a longer string.
  std::string doc = Document().String("s", "abc").bytes();
  PutInt32(doc, 7, 1000);
  ScriptedPeer peer({ExpectMessage(), Send(Reply(0, {doc})), Hold()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  ASSERT_EQ(cursor.advance(), 0);
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  iterator.iterator_start(bson_class_pointer_at<PD_BSON>(cursor.current2().internal_c_pointer));
  while (iterator.iterator_advance() != 0) (void)iterator.value_as_string();
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

}  // namespace
