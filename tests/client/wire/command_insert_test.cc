// Commands and inserts, against a scripted peer and against the test server; and a long cursor
// walk over the server's batches, compared with what pymongo reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bson/pc_bson_type.h"
#include "bson/pd_bson_iterator.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo_write_concern.h"
#include "tests/client/wire/wire_fixture.h"
#include "testserver/cpp/test_server.h"

namespace {

using namespace brindle::testing;
using namespace wire_test;

// Stands for "no concern given". As ChoiceOfConcern shows, select_write_concern then falls back to
// the connection's default concern, and chooses null when there is no default either.
const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN> kNoConcern;

// A connection opened to the test server (master check included).
class ServerConnection {
 public:
  // The outcome is stored instead of asserted, because gtest's ASSERT macros return from the
  // function and cannot be used in a constructor. A test therefore checks `result` before it uses
  // the connection.
  explicit ServerConnection(TestServer& server) {
    result = record.open_connection(text(server.host()), server.port());
  }
  // Runs also when a failed ASSERT leaves the test early, so the connection is released on that
  // path too.
  ~ServerConnection() { record.release_connection(); }
  NM_CLASS_POINTER<PD_MONGO> pointer() { return record.as_class_pointer(); }
  PD_MONGO* operator->() { return &record; }

  PD_MONGO record = nm_new_struct<PD_MONGO>();
  int32_t result = -1;
};

// A write concern prepared by the test: {getlasterror: 1} as its command document.
class PreparedConcern {
 public:
  // Builds the concern by hand: the record is zeroed, then the address of the command's record
  // goes into its command document field. That field is four bytes wide, so the code relies on
  // addresses that fit in 32 bits.
  PreparedConcern() {
    command.Int32("getlasterror", 1).Finish();
    std::memset(record.ensured_c_pointer(), 0, PD_MONGO_WRITE_CONCERN::C_SIZE);
    void* address = command.record.internal_c_pointer;
    std::memcpy(
        nm_offset(record.internal_c_pointer, PD_MONGO_WRITE_CONCERN::COMMAND_DOCUMENT_OFFSET),
        &address, 4);
  }
  NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN> pointer() { return record.as_class_pointer(); }

  // The concern holds the address of this document's record, not a copy, so `command` has to live
  // as long as `record` is in use. Members are destroyed in reverse order, so declaring it first
  // makes it go last.
  Doc command;
  PD_MONGO_WRITE_CONCERN record = nm_new_struct<PD_MONGO_WRITE_CONCERN>();
};

// The value of the int32 element `key` of a document record, or -1.
int32_t int_of(const NM_CLASS_POINTER<PD_BSON>& document, const char* key) {
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  if (iterator.find_element(document, text(key)) == PC_BSON_TYPE::BSON_EOO) return -1;
  return iterator.value_as_int();
}

// --- Commands -----------------------------------------------------------------------------

TEST(Command, OkDecidesTheResult) {
  struct Case {
    const char* name;
    std::string answer;
    int32_t result;
  };
  // The value of "ok" decides, not its type: 1.0 and true succeed, while 0.0 and null fail. The
  // last answer has other content but no "ok", and that counts as a failure too.
  const std::vector<Case> cases = {
      {"ok 1.0", Document().Double("ok", 1.0).Int32("n", 3).bytes(), 0},
      {"ok true", Document().Bool("ok", true).bytes(), 0},
      {"ok 0.0", Document().Double("ok", 0.0).String("errmsg", "no").bytes(), -1},
      {"ok null", Document().Null("ok").bytes(), -1},
      {"no ok", Document().Int32("n", 3).bytes(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {c.answer}))});
    Connection conn(peer.ConnectClient());
    Doc command;
    command.Int32("count", 1).Finish();
    Doc out;  // its buffer is replaced by the answer's on success
    out.record.release_document();
    EXPECT_EQ(P_SRC_MONGO_STATIC().execute_command(conn.pointer(), text("admin"), command.pointer(),
                                                   out.pointer()),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(out.bytes(), c.answer);
    } else {
      EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::command_failed);
      EXPECT_EQ(out.record.buffer_pointer().c_pointer, nullptr);  // the answer was released
    }
    // The expected length below adds up as 29 fixed bytes (header 16, options 4, the name's
    // terminator 1, skip 4, limit 4), 10 for "admin.$cmd", the command, and 5 for the empty
    // selector. {count: 1} takes 4 + 11 + 1 = 16 bytes, so the whole message is 60.
    peer.Join();
    // The query on admin.$cmd: options 0, skip 0, limit 1, the command, the empty selector.
    EXPECT_EQ(without_id(peer.received(0)), header(29 + 10 + command.size() + 5, 2004) +
                                                Int32Le(0) + std::string("admin.$cmd", 11) +
                                                Int32Le(0) + Int32Le(1) + command.bytes() +
                                                std::string("\x05\0\0\0\0", 5));
  }
}

// The answer may replace the record that held the command: the command was sent before.
TEST(Command, AnswerMayReplaceTheCommandRecord) {
  const std::string answer = Document().Double("ok", 1.0).bytes();
  ScriptedPeer peer({ExpectMessage(), Answer(Reply(0, {answer}))});
  Connection conn(peer.ConnectClient());
  Doc command;
  command.Int32("ping", 1).Finish();
  // Copied now, because after the call `command` holds the answer and the bytes that were sent can
  // no longer be read from it.
  const std::string sent = command.bytes();
  PD_BSON held = nm_new_struct<PD_BSON>();  // keeps the command's buffer for its release
  // From here two records name one buffer. The call replaces the one in `command`, which leaves
  // `held` as the sole holder; releasing `held` before the call would free the bytes still to be
  // sent, and not releasing it at all would leak them.
  std::memcpy(held.internal_c_pointer, command.record.internal_c_pointer, PD_BSON::C_SIZE);
  EXPECT_EQ(P_SRC_MONGO_STATIC().execute_command(conn.pointer(), text("admin"), command.pointer(),
                                                 command.pointer()),
            0);
  EXPECT_EQ(command.bytes(), answer);
  held.release_document();
  peer.Join();
  EXPECT_NE(peer.received(0).find(sent), std::string::npos);
}

// An answer with "$err" is reported differently from one whose "ok" is false: the result is -1 in
// both cases, but here err stays no_error and the reason is found in lasterrstr and
// last_error_code.
TEST(Command, ServerErrorLeavesTheErrorStateClearWithTheText) {
  ScriptedPeer peer(
      {ExpectMessage(),
       Answer(Reply(0, {Document().String("$err", "not now").Int32("code", 13).bytes()}))});
  Connection conn(peer.ConnectClient());
  // A stale error is planted first, so that no_error afterwards proves the call cleared it and did
  // not merely leave it unset.
  conn->set_err(PC_MONGO_ERROR_T::command_failed);
  EXPECT_EQ(P_SRC_MONGO_STATIC().run_single_int_command(conn.pointer(), text("admin"), text("ping"),
                                                        1, NM_CLASS_POINTER<PD_BSON>()),
            -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(text_at(conn->lasterrstr()), "not now");
  EXPECT_EQ(conn->last_error_code(), 13);
}

// The database name ends at the first dot, so "db.coll.sub" gives "db.$cmd" and not
// "db.coll.$cmd". The result is a new string that the caller has to free through the bson hook.
TEST(Command, NamespaceOfTheCommands) {
  struct Case {
    const char* ns;
    const char* expected;
  };
  for (const Case c : {Case{"tutorial.people", "tutorial.$cmd"}, Case{"db.coll.sub", "db.$cmd"},
                       Case{"a.b", "a.$cmd"}}) {
    const NM_INTEGER_8_POINTER result = P_SRC_MONGO_STATIC().command_namespace_of(text(c.ns));
    EXPECT_EQ(text_at(result), c.expected);
    P_SRC_BSON_STATIC().free_via_hook(result);
  }
}

// gtest builds a new fixture for each test, so each one has its own TestServer. The connection is
// a local of the test body and is therefore released before the server is destroyed.
class CommandOnServer : public testing::Test {
 protected:
  TestServer server;
};

TEST_F(CommandOnServer, FetchFirstMatch) {
  ServerConnection conn(server);
  ASSERT_EQ(conn.result, 0);
  Doc person;
  person.Int32("_id", 7).String("name", "Ada").Finish();
  // Without a concern nothing confirms the insert. The queries below go over the same connection,
  // so their bytes reach the server after those of the insert.
  ASSERT_EQ(conn->insert_document(text("db.people"), person.pointer(), kNoConcern), 0);

  Doc match, none, fields;
  match.Int32("_id", 7).Finish();
  none.Int32("_id", 8).Finish();
  fields.Finish();
  P_SRC_MONGO_STATIC unit;
  // Without out: only whether a match exists.
  EXPECT_EQ(unit.fetch_first_match(conn.pointer(), text("db.people"), match.pointer(),
                                   fields.pointer(), NM_CLASS_POINTER<PD_BSON>()),
            0);
  // No match: -1, out untouched.
  Doc out;
  // The raw bytes of the record are kept, so the comparison after the failed fetch covers all its
  // fields, the buffer address included, and not just the document's content.
  const std::string before(static_cast<const char*>(out.record.internal_c_pointer),
                           PD_BSON::C_SIZE);
  EXPECT_EQ(unit.fetch_first_match(conn.pointer(), text("db.people"), none.pointer(),
                                   fields.pointer(), out.pointer()),
            -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(std::string(static_cast<const char*>(out.record.internal_c_pointer), PD_BSON::C_SIZE),
            before);
  // A match copied into out: a finished document of exactly its size, owned by out.
  out.record.release_document();
  ASSERT_EQ(unit.fetch_first_match(conn.pointer(), text("db.people"), match.pointer(),
                                   fields.pointer(), out.pointer()),
            0);
  EXPECT_EQ(out.bytes(), person.bytes());
  // {_id: 7, name: "Ada"} takes 4 + 9 + 14 + 1 = 28 bytes, and the copy's buffer has room for
  // exactly that.
  EXPECT_EQ(out.record.capacity(), person.size());
}

// The answer may be written over the record that held the query: the query was sent before.
TEST_F(CommandOnServer, FetchFirstMatchIntoTheQueryRecord) {
  ServerConnection conn(server);
  ASSERT_EQ(conn.result, 0);
  Doc person;
  person.Int32("_id", 1).String("name", "Bo").Finish();
  ASSERT_EQ(conn->insert_document(text("db.people"), person.pointer(), kNoConcern), 0);
  Doc query;
  query.Int32("_id", 1).Finish();
  Doc fields;
  fields.Finish();
  PD_BSON held_query = nm_new_struct<PD_BSON>();
  std::memcpy(held_query.internal_c_pointer, query.record.internal_c_pointer,
              PD_BSON::C_SIZE);  // keeps its buffer
  ASSERT_EQ(
      P_SRC_MONGO_STATIC().fetch_first_match(conn.pointer(), text("db.people"), query.pointer(),
                                             fields.pointer(), query.pointer()),
      0);
  EXPECT_EQ(query.bytes(), person.bytes());
  held_query.release_document();
}

TEST_F(CommandOnServer, SingleIntCommandHandsOutOrReleasesTheAnswer) {
  ServerConnection conn(server);
  ASSERT_EQ(conn.result, 0);
  Doc answer;
  answer.record.release_document();
  P_SRC_MONGO_STATIC unit;
  ASSERT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("ismaster"), 1,
                                        answer.pointer()),
            0);
  // Compares the answer with the limit the connection holds after opening. If the answer had not
  // been handed out intact, int_of would give -1 here.
  EXPECT_EQ(int_of(answer.pointer(), "maxBsonObjectSize"), conn->max_document_size());
  // With a null out nobody receives the answer, so the call itself has to release it. The result
  // cannot show whether it did; a leak check can.
  EXPECT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("ping"), 1,
                                        NM_CLASS_POINTER<PD_BSON>()),
            0);
  // An unknown command: ok 0.0.
  EXPECT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("frobnicate"), 1,
                                        NM_CLASS_POINTER<PD_BSON>()),
            -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::command_failed);
}

// --- Inserts ------------------------------------------------------------------------------

TEST(Insert, DocumentTestsInTheirOrder) {
  struct Case {
    const char* name;
    // The document is 23 bytes long. A change of 0 makes the maximum 23 and the document passes; a
    // change of -1 makes it 22 and the document is refused.
    int32_t max_size_change;  // added to the document's size to give max_document_size
    bool finished;
    int32_t flags;
    int32_t err;
  };
  // The tests run in the order size, finished, flags, and the first that fails sets the error. The
  // cases with two faults prove this: too large and unfinished gives document_too_large,
  // unfinished with bad UTF-8 gives document_unfinished.
  const std::vector<Case> cases = {
      {"size equal to the maximum", 0, true, 0, PC_MONGO_ERROR_T::no_error},
      {"one byte too large", -1, true, 0, PC_MONGO_ERROR_T::document_too_large},
      {"too large and unfinished", -1, false, 0, PC_MONGO_ERROR_T::document_too_large},
      {"unfinished", 0, false, 0, PC_MONGO_ERROR_T::document_unfinished},
      {"unfinished and bad UTF-8", 0, false, PD_BSON::ERROR_BAD_UTF8,
       PC_MONGO_ERROR_T::document_unfinished},
      {"bad UTF-8", 0, true, PD_BSON::ERROR_BAD_UTF8, PC_MONGO_ERROR_T::document_invalid},
      {"dotted key", 0, true, PD_BSON::ERROR_KEY_HAS_DOT, PC_MONGO_ERROR_T::document_invalid},
      {"dollar key", 0, true, PD_BSON::ERROR_KEY_DOLLAR, PC_MONGO_ERROR_T::document_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc document;
    document.Int32("a", 1).String("b", "xyz");
    if (c.finished) document.Finish();
    document.record.set_error_flags(c.flags);
    // An unfinished document's length word is not written yet: give it the finished size.
    const int32_t size = 4 + 7 + 11 + 1;
    if (!c.finished) std::memcpy(document.record.buffer_pointer().c_pointer, &size, 4);
    ScriptedPeer peer({ExpectMessage()});
    Connection conn(peer.ConnectClient());
    conn->set_max_document_size(size + c.max_size_change);
    conn->set_err(PC_MONGO_ERROR_T::io_failure);
    const int32_t result = conn->insert_document(text("db.c"), document.pointer(), kNoConcern);
    EXPECT_EQ(result, c.err == 0 ? 0 : -1);
    EXPECT_EQ(conn->err(), c.err);
    // A refused insert sends nothing, so the peer is still waiting for a message. Releasing the
    // connection ends that wait; joining first would leave the test hanging.
    conn->release_connection();
    peer.Join();
    // An accepted insert is 16 bytes of header, 4 of options and 1 for the name's terminator, then
    // 4 for "db.c" and 23 for the document: 48 bytes.
    EXPECT_EQ(peer.received(0).size(), c.err == 0 ? static_cast<size_t>(21 + 4 + size) : 0u);
  }
}

TEST(Insert, UnfinishedDocumentWithoutBuffer) {
  Connection conn(0);
  Doc document;
  document.record.release_document();
  // With the buffer gone there is no length word to compare with the maximum, so the check has to
  // report the document as unfinished without reading through the null pointer.
  document.record.set_finished(0);
  EXPECT_EQ(conn->check_document_for_connection(document.pointer(), 1), -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::document_unfinished);
}

// The last argument of check_document_for_connection turns the write rules on (1) or off (0).
// Finishing a document with a dotted key only sets a flag in it, and that flag leads to a refusal
// under the write rules alone.
TEST(Insert, DottedKeyPassesTheTestWithoutWriteRules) {
  Connection conn(0);
  Doc document;
  document.Int32("a.b", 1).Finish();
  ASSERT_EQ(document.record.error_flags(), PD_BSON::ERROR_KEY_HAS_DOT);
  EXPECT_EQ(conn->check_document_for_connection(document.pointer(), 1), -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::document_invalid);
  conn->set_connection_error(PC_MONGO_ERROR_T::io_failure, text("earlier"), 5);
  EXPECT_EQ(conn->check_document_for_connection(document.pointer(), 0), 0);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(text_at(conn->errstr()), "earlier");  // passing leaves the text
}

TEST(Insert, RefusedNamespaceSendsNothing) {
  Connection conn(0);
  Doc document;
  document.Int32("a", 1).Finish();
  // The name is split at its first dot, which leaves ".people" as the collection part; its leading
  // dot is what the message complains about.
  EXPECT_EQ(conn->insert_document(text("tutorial..people"), document.pointer(), kNoConcern), -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::namespace_invalid);
  EXPECT_EQ(text_at(conn->errstr()), "ns cannot start with a '.'.");
}

TEST(Insert, ConcernWithoutCommandDocumentIsRefusedBeforeAnythingIsBuilt) {
  ScriptedPeer peer({ExpectMessage()});
  Connection conn(peer.ConnectClient());
  PD_MONGO_WRITE_CONCERN concern = nm_new_struct<PD_MONGO_WRITE_CONCERN>();
  // All zero bytes means the command document's address is null, which is how a concern that was
  // not finished is recognized.
  std::memset(concern.internal_c_pointer, 0, PD_MONGO_WRITE_CONCERN::C_SIZE);
  Doc document;
  document.Int32("a", 1).Finish();
  EXPECT_EQ(conn->insert_document(text("db.c"), document.pointer(), concern.as_class_pointer()),
            -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::write_concern_unfinished);
  EXPECT_EQ(text_at(conn->errstr()),
            "Must call mongo_write_concern_finish() before using *write_concern.");
  EXPECT_EQ(conn->errno_code(), 0);
  conn->release_connection();
  peer.Join();
  // Not even the insert message went out. A refusal after sending it would leave the document
  // stored although the caller was told that the insert failed.
  EXPECT_EQ(peer.received(0), "");
}

// With a concern, an insert is confirmed by a last-error exchange; when that exchange fails on
// the socket, the insert fails with the socket's failure, and nothing is taken for an answer.
TEST(Insert, ConfirmationFailingOnTheSocket) {
  struct Case {
    const char* name;
    std::vector<PeerStep> steps;  // after the insert message was read (when errstr is given)
    const char* errstr;
    // A server that closes the connection leaves this at 1, so 1 does not prove that the peer is
    // still there. A refused reply sets it to 0, because the unread rest of that reply would put
    // later reads out of step.
    int32_t is_connected;
  };
  std::string refused = Reply(0, {Document().Null("err").Double("ok", 1.0).bytes()});
  // The smallest reply is 36 bytes, a 16-byte header and 20 bytes of reply fields, so a length of
  // 35 is just below the lower bound.
  PutInt32(refused, 0, 35);
  std::vector<Case> cases;
  cases.push_back({"closed before the query", {Close()}, nullptr, 1});
  cases.push_back({"closed before the answer",
                   {ExpectMessage(), Close()},
                   "The server closed the connection.",
                   1});
  // The reply declares 36 + 10 = 46 bytes but 40 are sent. The document's length word arrives and
  // its last 6 bytes do not, so the read meets the close in the middle of the reply.
  cases.push_back(
      {"answer cut short",
       {ExpectMessage(), Answer(Reply(0, {Document().Null("err").bytes()}).substr(0, 40)), Close()},
       "The server closed the connection.",
       1});
  cases.push_back({"answer refused",
                   {ExpectMessage(), Answer(refused), Hold()},
                   "Reply refused: its length is out of bounds.",
                   0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerStep> steps;
    // With an errstr the peer first reads the insert, so the ExpectMessage in the case's own steps
    // takes the last-error query. Without one the peer closes at once, and the text is left
    // unchecked because it depends on which socket call notices the close.
    if (c.errstr != nullptr) steps.push_back(ExpectMessage());
    for (PeerStep& step : c.steps) steps.push_back(std::move(step));
    ScriptedPeer peer(std::move(steps));
    Connection conn(peer.ConnectClient());
    PreparedConcern concern;
    Doc person;
    person.Int32("_id", 1).Finish();
    if (c.errstr == nullptr) peer.Join();  // the exchange meets a closed peer
    int32_t result = 0;
    // The first writes after the peer closed may still be taken by the kernel.
    for (int k = 0; k < 100 && result == 0; ++k) {
      result = conn->insert_document(text("db.c"), person.pointer(), concern.pointer());
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::io_failure);
    if (c.errstr != nullptr) {
      EXPECT_EQ(text_at(conn->errstr()), c.errstr);
      EXPECT_EQ(conn->errno_code(), 0);
      EXPECT_EQ(conn->is_connected(), c.is_connected);
    }
    EXPECT_EQ(text_at(conn->lasterrstr()), "");
  }
}

TEST(Insert, ChoiceOfConcern) {
  Connection conn(0);
  PreparedConcern custom, fallback;
  P_SRC_MONGO_STATIC unit;
  void* chosen = nullptr;
  // The slot wraps the address of `chosen`, a four-byte variable here, and select_write_concern
  // writes the address of the chosen concern through it.
  const NM_INTEGER_8_POINTER slot = nm_bytes_at(&chosen, 4);
  EXPECT_EQ(unit.select_write_concern(conn.pointer(), kNoConcern, slot), 0);
  EXPECT_EQ(chosen, nullptr);
  void* fallback_address = fallback.record.internal_c_pointer;
  std::memcpy(nm_offset(conn.record.internal_c_pointer, PD_MONGO::DEFAULT_WRITE_CONCERN_OFFSET),
              &fallback_address, 4);
  EXPECT_EQ(unit.select_write_concern(conn.pointer(), kNoConcern, slot), 0);
  EXPECT_EQ(chosen, fallback_address);
  // The default is still in place at this point, so this shows that a concern given by the caller
  // wins over it.
  EXPECT_EQ(unit.select_write_concern(conn.pointer(), custom.pointer(), slot), 0);
  EXPECT_EQ(chosen, custom.record.internal_c_pointer);
  void* none = nullptr;
  // `conn` was declared before `fallback` and is destroyed after it. Without this reset its record
  // would still hold the address of a concern that is already gone.
  std::memcpy(nm_offset(conn.record.internal_c_pointer, PD_MONGO::DEFAULT_WRITE_CONCERN_OFFSET),
              &none, 4);
}

class InsertOnServer : public testing::Test {
 protected:
  TestServer server;
};

TEST_F(InsertOnServer, PreparedConcernReportsSuccessAndADuplicateKey) {
  ServerConnection conn(server);
  ASSERT_EQ(conn.result, 0);
  PreparedConcern concern;
  Doc person;
  person.Int32("_id", 1).String("name", "Ada").Finish();
  conn->set_connection_error(PC_MONGO_ERROR_T::io_failure, text("earlier"), 0);
  EXPECT_EQ(conn->insert_document(text("tutorial.people"), person.pointer(), concern.pointer()), 0);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);

  // The same _id again. The connection's own errstr just points to lasterrstr, where the server's
  // text is, and errno_code stays 0 because no socket call failed.
  EXPECT_EQ(conn->insert_document(text("tutorial.people"), person.pointer(), concern.pointer()),
            -1);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::write_failed);
  EXPECT_EQ(text_at(conn->errstr()), "See conn->lasterrstr for details.");
  EXPECT_EQ(conn->errno_code(), 0);
  EXPECT_EQ(text_at(conn->lasterrstr()),
            "E11000 duplicate key error index: tutorial.people.$_id_ dup key: { : 1 }");
  EXPECT_EQ(conn->last_error_code(), 11000);
}

TEST_F(InsertOnServer, FireAndForgetLeavesAnEarlierTextInPlace) {
  ServerConnection conn(server);
  ASSERT_EQ(conn.result, 0);
  // Success clears err but not errstr, so the text means something only while err is set.
  conn->set_connection_error(PC_MONGO_ERROR_T::io_failure, text("earlier"), 3);
  Doc person;
  person.String("name", "Cy").Finish();
  EXPECT_EQ(conn->insert_document(text("tutorial.people"), person.pointer(), kNoConcern), 0);
  EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::no_error);
  EXPECT_EQ(text_at(conn->errstr()), "earlier");
}

// --- A long walk over the server's batches --------------------------------------------------

// What pymongo reads from the collection: one line per document, "<_id> <length of s>".
std::string read_with_pymongo(TestServer& server, const std::string& collection) {
  const std::string command =
      "/usr/bin/python3 -c \"import sys, pymongo\n"
      "c = pymongo.MongoClient(sys.argv[1], int(sys.argv[2]))\n"
      "for d in c.db[sys.argv[3]].find():\n"
      "    print(d['_id'], len(d['s']))\" " +
      server.host() + " " + std::to_string(server.port()) + " " + collection;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST(CursorOnServer, HundredsOfDocumentsOverSeveralGetMoresMatchPymongo) {
  TestServer server({"--first-batch", "40"});
  ServerConnection conn(server);
  ASSERT_EQ(conn.result, 0);
  // 600 documents of about 20 kB: a first batch of 40, then get-more batches of about 4 MiB.
  constexpr int kCount = 600;
  for (int k = 0; k < kCount; ++k) {
    Doc d;
    // The length differs for each document, so one that was cut short, repeated or handed out in
    // the wrong place shows up in the compared lines.
    d.Int32("_id", k).String("s", std::string(20000 + k, 'a' + k % 26)).Finish();
    ASSERT_EQ(conn->insert_document(text("db.walk"), d.pointer(), kNoConcern), 0);
  }
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  cursor.cursor_struct_init(conn.pointer(), text("db.walk"));
  std::string walked;
  int batches = 0;
  int32_t last_seen = 0;  // grows with every batch
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  while (cursor.advance() == 0) {
    // seen grows by the number a reply announces when that reply arrives, not by one for each
    // document: it is 40 after the first advance and stays there until the next batch.
    if (cursor.seen() != last_seen) {
      ++batches;
      last_seen = cursor.seen();
    }
    const NM_CLASS_POINTER<PD_BSON> current =
        nm_class_pointer_at<PD_BSON>(cursor.current2().internal_c_pointer);
    ASSERT_EQ(iterator.find_element(current, text("_id")), PC_BSON_TYPE::BSON_INT);
    // The id has to be read before the next find_element, which moves the same iterator on to "s".
    const int32_t id = iterator.value_as_int();
    ASSERT_EQ(iterator.find_element(current, text("s")), PC_BSON_TYPE::BSON_STRING);
    walked += std::to_string(id) + " " +
              std::to_string(
                  std::strlen(static_cast<const char*>(iterator.value_as_string().c_pointer))) +
              "\n";
  }
  // The loop also ends when a get more fails, so the error code is needed to tell a complete walk
  // from a broken one.
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
  EXPECT_EQ(cursor.seen(), kCount);
  EXPECT_GE(batches, 4);
  EXPECT_EQ(cursor.close_cursor(), 0);
  // pymongo reads over a connection of its own. The walk has already returned all 600 documents,
  // so the unconfirmed inserts have been carried out by now. The comparison covers the order as
  // well as the content.
  EXPECT_EQ(walked, read_with_pymongo(server, "walk"));
}

}  // namespace
