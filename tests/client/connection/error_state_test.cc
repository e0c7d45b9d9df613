// The connection record's error state: initialisation, the error setter and its cut at 127
// characters, clearing, and the copy of a server's error answer, also from answers whose text
// lengths lie.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "tests/client/connection/connection_support.h"
#include "tests/support/scripted_peer.h"

namespace {

using brindle::testing::Document;
using brindle::testing::Int32Le;
using connection_test::c_text;
using connection_test::GUARDED_CONNECTION;
using connection_test::text_at;

// Both helpers read a field as a C string, up to its first NUL. Bytes behind that NUL stay out of
// sight here, so tests that care about them use the raw bytes or plus(n).
std::string errstr_of(PD_MONGO& conn) { return text_at(conn.errstr()); }
std::string lasterrstr_of(PD_MONGO& conn) { return text_at(conn.lasterrstr()); }

// The record starts as all 0xFF, so a byte that the initialisation skips shows up as 255 instead
// of passing for a zero.
TEST(ConnectionErrorState, InitZeroesEveryByteButTheDocumentLimit) {
  GUARDED_CONNECTION guarded(0xFF);
  guarded.record.connection_struct_init();

  const uint8_t* bytes = guarded.bytes();
  for (int32_t i = 0; i < PD_MONGO::C_SIZE; ++i) {
    // The limit is a 32-bit number and takes four bytes; 4194304 is 0x00400000, so one of them is
    // not zero. The accessor below checks its value.
    if (i >= PD_MONGO::MAX_DOCUMENT_SIZE_OFFSET && i < PD_MONGO::MAX_DOCUMENT_SIZE_OFFSET + 4)
      continue;
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(guarded.record.max_document_size(), 4194304);
  EXPECT_EQ(errstr_of(guarded.record), "");
  EXPECT_EQ(lasterrstr_of(guarded.record), "");
  EXPECT_TRUE(guarded.guard_intact());
}

TEST(ConnectionErrorState, SetStoresCodeNumberAndTheTextCutTo127Characters) {
  struct CASE {
    size_t length;
    size_t stored;  // characters kept before the NUL
  };
  // 127 and 128 straddle the limit: the field has 128 bytes, and the last is kept for the NUL.
  // Uncut, the 300-character message would run from offset 44 to 344, across the server error
  // fields and past the record's 304 bytes into the guard.
  for (const CASE& c :
       std::vector<CASE>{{0, 0}, {1, 1}, {126, 126}, {127, 127}, {128, 127}, {300, 127}}) {
    SCOPED_TRACE(c.length);
    GUARDED_CONNECTION guarded;
    PD_MONGO& conn = guarded.record;
    conn.connection_struct_init();
    std::string message(c.length, 'm');
    // The letters change with their position, so a copy that starts at the wrong place differs
    // from the expected text, which a run of equal letters would hide. The last character kept, at
    // index 126, is 'w' (126 % 26 = 22).
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);

    conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text(message), 104);

    // The literal 7 ties down the number behind io_failure, not just the name; a renumbered
    // constant fails here.
    EXPECT_EQ(conn.err(), 7);
    EXPECT_EQ(conn.errno_code(), 104);
    EXPECT_EQ(errstr_of(conn), message.substr(0, c.stored));
    // The terminator stands directly behind the kept text: at index 0 for the empty message, and
    // at index 127, the field's last byte, for lengths 127, 128 and 300.
    EXPECT_EQ(conn.errstr().item_at(static_cast<int32_t>(c.stored)), 0);
    EXPECT_EQ(conn.lasterrstr().item_at(0), 0);  // the neighbouring field is not reached
    EXPECT_TRUE(guarded.guard_intact());
  }
}

// The setter treats null and empty differently: null leaves the text alone, while an empty text
// ends the field at its first byte. After a null message, err() and errstr() can therefore belong
// to two different errors.
TEST(ConnectionErrorState, ANullMessageChangesOnlyCodeAndNumberAndAShortOneOnlyItsBytes) {
  GUARDED_CONNECTION guarded;
  PD_MONGO& conn = guarded.record;
  conn.connection_struct_init();
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text("Connection reset by peer"), 104);

  // Code and number are replaced although no text comes with them: 7 becomes 13 and 104 becomes 0,
  // while the text of the first call stays readable.
  conn.set_connection_error(PC_MONGO_ERROR_T::document_invalid, nm_null<NM_INTEGER_8_POINTER>(), 0);
  EXPECT_EQ(conn.err(), 13);
  EXPECT_EQ(conn.errno_code(), 0);
  EXPECT_EQ(errstr_of(conn), "Connection reset by peer");

  // The empty text writes its NUL alone; the bytes after it keep the earlier text.
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text(""), 5);
  EXPECT_EQ(errstr_of(conn), "");
  // Just the 'C' at index 0 was overwritten by the NUL, so reading from index 1 still finds the
  // rest. The setter does not pad the field; code that needs the old text gone has to clear first.
  EXPECT_EQ(text_at(conn.errstr().plus(1)), "onnection reset by peer");
}

// A caller may pass errstr() back to the setter, so source and destination can be the same bytes.
// The copy must not clear or terminate the field before it has read the message.
TEST(ConnectionErrorState, AMessageLyingOverTheFieldItselfIsMovedNotCorrupted) {
  GUARDED_CONNECTION guarded;
  PD_MONGO& conn = guarded.record;
  conn.connection_struct_init();
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text("Broken pipe"), 32);

  // The field's own text again, then its tail (source after the destination).
  conn.set_connection_error(PC_MONGO_ERROR_T::write_failed, conn.errstr(), 0);
  EXPECT_EQ(errstr_of(conn), "Broken pipe");
  // Index 7 is the 'p' of "pipe", behind "Broken" and the space. Four characters and their NUL
  // move to the front, and the old bytes after them no longer count.
  conn.set_connection_error(PC_MONGO_ERROR_T::write_failed, conn.errstr().plus(7), 0);
  EXPECT_EQ(errstr_of(conn), "pipe");

  EXPECT_TRUE(guarded.guard_intact());
}

// The two texts are 128 bytes each, which makes the 256. Clearing is narrower than initialising:
// it must leave the socket and the negotiated limit alone, since the connection may go on being
// used after an error.
TEST(ConnectionErrorState, ClearResetsTheCodesAndAll256TextBytesOnly) {
  GUARDED_CONNECTION guarded;
  PD_MONGO& conn = guarded.record;
  conn.connection_struct_init();
  conn.set_socket_fd(9);
  // 100 differs from the 4194304 that initialisation stores, so a clear that simply initialised
  // the record again would be noticed.
  conn.set_max_document_size(100);
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text(std::string(200, 'e')), 104);
  conn.set_last_error_code(11000);
  // All 128 bytes are filled and no NUL is left among them, so a clear that wrote just the first
  // byte, or stopped at the end of a string, would leave letters behind.
  std::memset(conn.lasterrstr().c_pointer, 'l', 128);

  conn.clear_connection_error();

  EXPECT_EQ(conn.err(), 0);
  EXPECT_EQ(conn.errno_code(), 0);
  EXPECT_EQ(conn.last_error_code(), 0);
  const uint8_t* bytes = guarded.bytes();
  // Compared byte by byte because a single leading NUL would already make either text read as
  // empty.
  for (int32_t i = 0; i < 128; ++i) {
    ASSERT_EQ(bytes[PD_MONGO::ERRSTR_OFFSET + i], 0);
    ASSERT_EQ(bytes[PD_MONGO::LASTERRSTR_OFFSET + i], 0);
  }
  EXPECT_EQ(conn.socket_fd(), 9);
  EXPECT_EQ(conn.max_document_size(), 100);
}

// An answer document in a block of exactly its size, so that a read past its end is a heap
// overflow under AddressSanitizer.
class ANSWER {
 public:
  // The block has no spare byte behind the document, and the record is given the same byte count,
  // so neither the allocation nor the stated extent leaves room for an overrun.
  explicit ANSWER(const std::string& bytes) : bytes_(new char[bytes.size()]) {
    std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    pointer = record.as_class_pointer();
    record.adopt_finished_data(pointer, nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(
                                            bytes_.get(), static_cast<int32_t>(bytes.size())));
  }
  // The same over bytes someone else holds.
  explicit ANSWER(void* bytes) {
    // No byte count is passed here and no block is allocated. The bytes stay the caller's and must
    // outlive this object's use.
    pointer = record.as_class_pointer();
    record.adopt_finished_data(pointer, nm_from_pointer<NM_INTEGER_8_POINTER>(bytes));
  }

  PD_BSON record;
  NM_CLASS_POINTER<PD_BSON> pointer;

 private:
  // Empty when the answer lies over someone else's bytes, so the destructor then frees nothing.
  std::unique_ptr<char[]> bytes_;
};

// Finds `key` in the answer and records the server error from there.
void record_from(PD_MONGO& conn, ANSWER& answer, const std::string& key) {
  // The result of the search is not looked at: for a missing key the iterator goes on to
  // record_server_error as it is, and the case "no such element" expects an empty text from it.
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  iterator.find_element(answer.pointer, c_text(key));
  conn.record_server_error(iterator, answer.pointer);
}

// The iterator supplies the text, while the code is looked up in the answer itself. That is why a
// code standing before the text is found, and why a code is still taken when the text's element is
// missing.
TEST(ConnectionServerError, CopiesTheTextAndTheCodeAsTheAnswerHoldsThem) {
  const std::string text_127(127, 't');
  struct CASE {
    const char* name;
    std::string answer;
    const char* key;  // the element the iterator stands on
    std::string text;
    int32_t code;  // last_error_code afterwards; it was 9 before
  };
  // A code that is absent and one that is null differ: the first resets the stored 9 to 0, the
  // second leaves it. Other types are converted: 2^32 + 5 as an int64 keeps its low 32 bits, 5,
  // and the string "12" is not parsed but gives 0.
  const std::vector<CASE> cases = {
      {"int32 code", Document().String("$err", "E11000 duplicate key").Int32("code", 11000).bytes(),
       "$err", "E11000 duplicate key", 11000},
      {"127 characters whole", Document().String("err", text_127).bytes(), "err", text_127, 0},
      {"128 characters cut", Document().String("err", text_127 + "u").bytes(), "err", text_127, 0},
      {"200 characters cut",
       Document().String("$err", std::string(200, 'x')).Int32("code", 2).bytes(), "$err",
       std::string(127, 'x'), 2},
      {"no code gives 0", Document().String("$err", "boom").bytes(), "$err", "boom", 0},
      {"null code keeps the old", Document().String("$err", "boom").Null("code").bytes(), "$err",
       "boom", 9},
      {"double code truncates", Document().Double("code", 11000.0).String("$err", "d").bytes(),
       "$err", "d", 11000},
      {"int64 code keeps low bits",
       Document().String("$err", "l").Int64("code", (int64_t{1} << 32) + 5).bytes(), "$err", "l",
       5},
      {"string code gives 0", Document().String("$err", "s").String("code", "12").bytes(), "$err",
       "s", 0},
      {"not a string gives the empty text", Document().Int32("$err", 5).Int32("code", 3).bytes(),
       "$err", "", 3},
      {"no such element gives the empty text", Document().Int32("code", 4).bytes(), "$err", "", 4},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    GUARDED_CONNECTION guarded;
    PD_MONGO& conn = guarded.record;
    conn.connection_struct_init();
    // A 9 from before tells "kept" from "reset to 0"; from a fresh record both would read 0.
    conn.set_last_error_code(9);
    // With no NUL left in the field, the text reads correctly below only if the copy writes its
    // own terminator, for the empty text too.
    std::memset(conn.lasterrstr().c_pointer, 'o', 128);
    ANSWER answer(c.answer);

    record_from(conn, answer, c.key);

    EXPECT_EQ(lasterrstr_of(conn), c.text);
    EXPECT_EQ(conn.last_error_code(), c.code);
    EXPECT_EQ(conn.err(), 0);  // only the server's fields change
    EXPECT_TRUE(guarded.guard_intact());
  }
}

// An answer {"code": 77, "$err": <a text whose stored length is `stored`, then `text`>},
// terminated or not; its declared length is the bytes it really has.
std::string answer_with_text(int32_t stored, const std::string& text, bool terminated = true) {
  // The type byte and the name are separate literals because a hex escape takes every hex digit
  // that follows: "\x10code" would read the 'c' as part of the number. The NULs are added as
  // one-character strings, since a plain literal would end at them.
  const std::string elements =
      "\x10"
      "code" +
      std::string(1, '\0') + Int32Le(77) +
      "\x02"
      "$err" +
      std::string(1, '\0') + Int32Le(stored) + text;
  const std::string end = terminated ? std::string(1, '\0') : std::string();
  // With "abcd" and no terminator, the code element has 10 bytes and the text element 14, so the
  // document declares 28. Only the text's own length lies, which leaves the document's frame as a
  // true bound for the copy.
  return Int32Le(static_cast<int32_t>(4 + elements.size() + end.size())) + elements + end;
}

// The exact text kept from a lying length is left open: empty or any beginning of the real bytes
// passes. Fixed are the bounds, the terminator within the field, and the code.
TEST(ConnectionServerError, ALyingTextLengthReadsNothingOutsideTheAnswerAndEndsTheFieldWithANul) {
  // The count of 4 keeps the NUL in the string; built from the literal alone, it would hold three
  // characters.
  const std::string abc("abc\0", 4);
  struct CASE {
    const char* name;
    std::string answer;
    std::string text_bytes;  // what the answer holds where the text should be
  };
  const std::vector<CASE> cases = {
      {"length 0", answer_with_text(0, abc), abc},
      {"length -1", answer_with_text(-1, abc), abc},
      {"length INT32_MIN", answer_with_text(INT32_MIN, abc), abc},
      {"length past the end", answer_with_text(1000, abc), abc},
      {"length past the end of a long text", answer_with_text(400, std::string(200, 'y'), false),
       std::string(200, 'y')},
      {"no NUL at its length", answer_with_text(4, "abcd"), "abcd"},
      {"runs to the answer's last byte without a NUL", answer_with_text(4, "abcd", false), "abcd"},
      {"cut inside its length",
       Int32Le(4 + 7 + 6 + 2) +
           ("\x10"
            "code" +
            std::string(1, '\0') + Int32Le(77)) +
           "\x02"
           "$err" +
           std::string(1, '\0') + std::string("\x05\x00", 2),
       ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    GUARDED_CONNECTION guarded;
    PD_MONGO& conn = guarded.record;
    conn.connection_struct_init();
    std::memset(conn.lasterrstr().c_pointer, 'o', 128);
    ANSWER answer(c.answer);

    record_from(conn, answer, "$err");

    const char* field = static_cast<const char*>(conn.lasterrstr().c_pointer);
    // The search is bounded by the field, so 128 means that no NUL was found. The assertion then
    // stops the test before the field is used as a text.
    const size_t length = strnlen(field, 128);
    ASSERT_LT(length, 128u);
    // Compares the field with just as many leading bytes of the answer. A field longer than those
    // bytes fails as well, because the lengths then differ.
    EXPECT_EQ(c.text_bytes.compare(0, length, field, length), 0)
        << "not a prefix: " << std::string(field, length);
    // The code stands before the damaged text in these answers, so a bad length behind it must not
    // cost the caller the server's number.
    EXPECT_EQ(conn.last_error_code(), 77);
    EXPECT_TRUE(guarded.guard_intact());
  }
}

// Here the copy's source lies inside its destination. The document takes 40 bytes, with its text
// at offset 14; moving the text to offset 0 overwrites the document's length and first element, so
// the code can't be looked up in those bytes afterwards.
TEST(ConnectionServerError, AnAnswerLyingInTheFieldItselfGivesItsTextAndCode) {
  GUARDED_CONNECTION guarded;
  PD_MONGO& conn = guarded.record;
  conn.connection_struct_init();
  const std::string bytes = Document().String("$err", "over the field").Int32("code", 5).bytes();
  std::memcpy(conn.lasterrstr().c_pointer, bytes.data(), bytes.size());
  ANSWER answer(conn.lasterrstr().c_pointer);

  record_from(conn, answer, "$err");

  EXPECT_EQ(lasterrstr_of(conn), "over the field");
  EXPECT_EQ(conn.last_error_code(), 5);
  EXPECT_TRUE(guarded.guard_intact());
}

// Values go in through accessors and come out at literal offsets, or the other way round. A pair
// of accessors that agreed on a wrong offset would pass a plain set and get.
TEST(ConnectionRecords, FieldAccessorsReadAndWriteTheirOffsets) {
  GUARDED_CONNECTION guarded;
  PD_MONGO& conn = guarded.record;
  conn.connection_struct_init();
  void* record = conn.internal_c_pointer;
  // The record stores just the addresses of these blocks, so they have to live as long as the
  // accessors are used. Their zeros matter too: a null command document is expected from the write
  // concern below.
  char host_block[PD_MONGO_HOST_PORT::C_SIZE] = {};
  char set_block[PD_MONGO_REPLSET::C_SIZE] = {};
  char concern_block[PD_MONGO_WRITE_CONCERN::C_SIZE] = {};

  conn.set_primary(nm_from_pointer<NM_INTEGER_8_POINTER>(host_block));
  conn.set_replset(nm_from_pointer<NM_INTEGER_8_POINTER>(set_block));
  NM_POINTER_POINTER<PD_MONGO_WRITE_CONCERN>::c_write(
      record, PD_MONGO::DEFAULT_WRITE_CONCERN_OFFSET, concern_block);
  EXPECT_EQ(NM_POINTER_POINTER<PD_MONGO_HOST_PORT>::c_read(record, 0), host_block);
  EXPECT_EQ(NM_POINTER_POINTER<PD_MONGO_REPLSET>::c_read(record, 4), set_block);
  EXPECT_EQ(conn.primary().c_pointer, host_block);
  // What the record holds is a bare address, so a pointer read back from it carries no size and
  // can't be checked against the block's end.
  EXPECT_EQ(conn.primary().byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(conn.replset().c_pointer, set_block);
  EXPECT_EQ(conn.default_write_concern().c_pointer, concern_block);
  // The offsets join up: 44 + 128 is 172, where the server's code sits, and 176 + 128 is 304, the
  // end of the record. One byte too many in the second text would hit the guard.
  EXPECT_EQ(PD_MONGO::errstr_at(record).c_pointer, static_cast<char*>(record) + 44);
  EXPECT_EQ(PD_MONGO::lasterrstr_at(record).c_pointer, static_cast<char*>(record) + 176);
  EXPECT_EQ(conn.errstr().c_pointer, static_cast<char*>(record) + 44);
  EXPECT_EQ(conn.lasterrstr().total_count, 128);
  conn.set_socket_fd(3);
  conn.set_is_connected(1);
  conn.set_err(12);
  conn.set_errno_code(32);
  conn.set_last_error_code(11000);
  // Each field was given a different number, so two swapped offsets can't cancel out.
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(record, 8), 3);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(record, 28), 1);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(record, 36), 12);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(record, 40), 32);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(record, 172), 11000);
  EXPECT_EQ(conn.operation_timeout_ms(), 0);

  // The item is a view over host_block and not a copy: the port set through it is read from the
  // block itself, at offset 256, behind the 255 bytes of the host name.
  PD_MONGO_HOST_PORT host = conn.primary().item_at(0);
  host.set_port(27017);
  // The host is linked to itself merely to have an address to compare; a walk along this list
  // would not end.
  host.set_next(nm_from_pointer<NM_INTEGER_8_POINTER>(host_block));
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(host_block, 256), 27017);
  EXPECT_EQ(host.next().c_pointer, host_block);
  EXPECT_EQ(host.host().c_pointer, host_block);
  EXPECT_EQ(host.host().total_count, 255);

  PD_MONGO_REPLSET set = conn.replset().item_at(0);
  set.set_hosts(nm_from_pointer<NM_INTEGER_8_POINTER>(host_block));
  set.set_primary_connected(1);
  // The name is written raw at offset 8 and read through its accessor, behind the seeds at 0 and
  // the hosts at 4.
  NM_POINTER_POINTER<int8_t>::c_write(set_block, 8, host_block);
  EXPECT_EQ(NM_POINTER_POINTER<PD_MONGO_HOST_PORT>::c_read(set_block, 4), host_block);
  EXPECT_EQ(set.hosts().c_pointer, host_block);
  EXPECT_EQ(set.primary_connected(), 1);
  EXPECT_EQ(set.name().c_pointer, host_block);
  EXPECT_EQ(PD_MONGO_REPLSET::field_offset("seeds"), 0);

  PD_MONGO_WRITE_CONCERN concern = conn.default_write_concern().item_at(0);
  EXPECT_TRUE(concern.command_document().is_null());
  // The command document's pointer sits at offset 20 and was null until this write, so the
  // accessor is seen in both states.
  NM_POINTER_POINTER<PD_BSON>::c_write(concern_block, 20, host_block);
  EXPECT_EQ(concern.command_document().c_pointer, host_block);
  EXPECT_TRUE(guarded.guard_intact());
}

TEST(ConnectionRecords, ErrorCodeNamesComeFromTheirTables) {
  EXPECT_STREQ(PC_MONGO_ERROR_T::name_of(0), "no_error");
  EXPECT_STREQ(PC_MONGO_ERROR_T::name_of(7), "io_failure");
  EXPECT_STREQ(PC_MONGO_ERROR_T::name_of(16), "write_concern_unfinished");
  EXPECT_STREQ(PC_MONGO_ERROR_T::name_of(17), "host_too_long");
  // The codes have gaps: 1 and 8 lie between named ones and still give a null pointer. A caller
  // must test the name before printing it.
  EXPECT_EQ(PC_MONGO_ERROR_T::name_of(1), nullptr);
  EXPECT_EQ(PC_MONGO_ERROR_T::name_of(8), nullptr);
  // Cursor errors are numbered apart from connection errors, so a number means nothing until it is
  // known which record it came from.
  EXPECT_STREQ(PC_MONGO_CURSOR_ERROR_T::name_of(3), "query_failed");
  EXPECT_STREQ(PC_MONGO_CURSOR_ERROR_T::name_of(5), "reply_malformed");
  EXPECT_EQ(PC_MONGO_CURSOR_ERROR_T::name_of(6), nullptr);
}

}  // namespace
