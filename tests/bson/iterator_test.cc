// The iterator and the value readers: walking, lookup, the conversions, the unknown-type fatal
// path, and reading malformed documents without leaving their bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "bson_reader_fixtures.h"
#include "tests/bson/fixtures/hostile_documents.h"
#include "tests/support/bson_bytes.h"

using namespace bson_bytes;

namespace {

// A finished, read-only document record over a heap copy of `bytes`.
class READ_DOCUMENT {
 public:
  explicit READ_DOCUMENT(const std::string& bytes) : block_(bytes) {
    P_SRC_BSON_STATIC().adopt_finished_data(record_.as_class_pointer(), block_.unbounded());
  }
  NM_CLASS_POINTER<PD_BSON> pointer() { return record_.as_class_pointer(); }
  const char* bytes() const { return block_.data(); }
  int32_t size() const { return block_.size(); }

 private:
  EXACT_BLOCK block_;
  PD_BSON record_ = nm_new_struct<PD_BSON>();
};

PD_BSON_ITERATOR new_iterator() { return nm_new_struct<PD_BSON_ITERATOR>(); }

std::string key_of(PD_BSON_ITERATOR& iterator) {
  return NM_UTILITIES::string_from_c_pointer(iterator.element_key_ptr());
}

const char* position_of(const PD_BSON_ITERATOR& iterator) {
  return static_cast<const char*>(iterator.position_pointer().c_pointer);
}

NM_INTEGER_8_POINTER key_text(const char* key) {
  return nm_cast<NM_INTEGER_8_POINTER>(NM_UTILITIES::c_string_literal(key));
}

// Walks the document at `bytes`, calling every reader on every element, and answers the type
// codes stepped onto. A walk that does not end within `limit` steps fails the test.
std::vector<int32_t> walk_with_every_reader(const NM_INTEGER_8_POINTER& bytes, int limit = 100) {
  PD_BSON_ITERATOR iterator = new_iterator();
  PD_BSON scope = nm_new_struct<PD_BSON>();
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  std::vector<int32_t> types;
  iterator.iterator_start_at_buffer(bytes);
  for (int32_t type; (type = iterator.iterator_advance()) != 0;) {
    types.push_back(type);
    EXPECT_EQ(type, iterator.element_type_code());
    (void)std::strlen(static_cast<const char*>(iterator.element_key_ptr().c_pointer));
    iterator.element_value_ptr();
    iterator.raw_byte_at_value();
    iterator.raw_int32_at_value();
    iterator.raw_double_at_value();
    iterator.value_as_date();
    NM_UTILITIES::string_from_c_pointer(iterator.value_as_string());
    iterator.value_as_bool();
    iterator.value_as_int();
    iterator.value_as_long();
    iterator.value_as_double();
    char id[12];
    std::memcpy(id, iterator.value_as_oid_ptr().c_pointer, sizeof id);
    PD_BSON_ITERATOR::value_string_length(at);
    (void)std::strlen(
        static_cast<const char*>(PD_BSON_ITERATOR::value_as_regex_pattern(at).c_pointer));
    const NM_INTEGER_8_POINTER code = PD_BSON_ITERATOR::value_as_code(at);
    if (!code.is_null()) (void)std::strlen(static_cast<const char*>(code.c_pointer));
    scope.element_timestamp(at);
    scope.element_code_scope(at, scope.as_class_pointer());
    if (static_cast<int>(types.size()) > limit) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
  }
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.element_type_code());
  return types;
}

}  // namespace

TEST(Iterator, EmptyDocumentEndsAtOnce) {
  READ_DOCUMENT doc(document(""));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.find_element(doc.pointer(), key_text("a")));
}

TEST(Iterator, FirstAdvanceReportsTheFirstElementWithoutMoving) {
  READ_DOCUMENT doc(document(int32_element("a", 1) + int32_element("b", 2)));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  EXPECT_EQ(doc.bytes() + 4, position_of(iterator));
  EXPECT_EQ(1, iterator.first_pending());
  // Readers right after the start read the first element.
  EXPECT_EQ("a", key_of(iterator));
  EXPECT_EQ(1, iterator.value_as_int());

  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ(doc.bytes() + 4, position_of(iterator));
  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ("b", key_of(iterator));
  EXPECT_EQ(2, iterator.value_as_int());
  EXPECT_EQ(0, iterator.iterator_advance());
  // It stays on the terminator.
  EXPECT_EQ(doc.bytes() + 18, position_of(iterator));
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(doc.bytes() + 18, position_of(iterator));
}

TEST(Iterator, FindElementStopsAtTheFirstTopLevelMatch) {
  READ_DOCUMENT doc(document(int32_element("k", 1) +
                             element(0x03, "sub", bson_bytes::document(int32_element("x", 2))) +
                             int32_element("k", 3)));
  PD_BSON_ITERATOR iterator = new_iterator();
  EXPECT_EQ(16, iterator.find_element(doc.pointer(), key_text("k")));
  EXPECT_EQ(1, iterator.value_as_int());
  EXPECT_EQ(3, iterator.find_element(doc.pointer(), key_text("sub")));
  // Keys of sub-documents are not searched; a miss leaves the iterator on the terminator.
  EXPECT_EQ(0, iterator.find_element(doc.pointer(), key_text("x")));
  EXPECT_EQ(doc.bytes() + doc.size() - 1, position_of(iterator));
  EXPECT_EQ(0, iterator.find_element(doc.pointer(), key_text("missing")));
}

TEST(Iterator, RegularExpressionIsSteppedOverBothTexts) {
  const std::string regex = element(0x0B, "r", std::string("ab\0i\0", 5));
  READ_DOCUMENT doc(document(regex + int32_element("n", 7)));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  ASSERT_EQ(11, iterator.iterator_advance());
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  EXPECT_EQ("ab",
            NM_UTILITIES::string_from_c_pointer(PD_BSON_ITERATOR::value_as_regex_pattern(at)));
  ASSERT_EQ(16, iterator.iterator_advance());
  // Type byte, key "r" and its NUL, then 3 + 2 value bytes.
  EXPECT_EQ(doc.bytes() + 4 + 3 + 5, position_of(iterator));
  EXPECT_EQ(7, iterator.value_as_int());
}

TEST(Iterator, CodeWithScopeGivesItsCodeAndItsScopeInPlace) {
  const std::string scope_bytes = document(int32_element("x", 1));
  const std::string code = text_value("return x;");
  const std::string value =
      le32(static_cast<int32_t>(4 + code.size() + scope_bytes.size())) + code + scope_bytes;
  READ_DOCUMENT doc(document(element(0x0F, "f", value)));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  ASSERT_EQ(15, iterator.iterator_advance());
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  const char* value_at = doc.bytes() + 4 + 3;
  EXPECT_EQ(value_at + 8, PD_BSON_ITERATOR::value_as_code(at).c_pointer);

  PD_BSON scope = nm_new_struct<PD_BSON>();
  scope.element_code_scope(at, scope.as_class_pointer());
  EXPECT_EQ(value_at + 8 + 10, scope.buffer_pointer().c_pointer);
  EXPECT_EQ(1, scope.finished());
  EXPECT_EQ(0, scope.error_flags());
  PD_BSON_ITERATOR inner = new_iterator();
  EXPECT_EQ(16, inner.find_element(scope.as_class_pointer(), key_text("x")));
  EXPECT_EQ(1, inner.value_as_int());

  // Any other type gives the empty document.
  READ_DOCUMENT plain(document(int32_element("i", 1)));
  iterator.iterator_start(plain.pointer());
  iterator.iterator_advance();
  scope.element_code_scope(at, scope.as_class_pointer());
  EXPECT_EQ(5, P_SRC_BSON_STATIC().document_size(scope.as_class_pointer()));
  EXPECT_EQ(1, scope.finished());
}

struct CONVERSION {
  const char* name;
  std::string element;
  int32_t as_bool;
  int32_t as_int;
  int64_t as_long;
  double as_double;
};

TEST(Iterator, TypedConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int32_t int_low = std::numeric_limits<int32_t>::min();
  const int64_t long_low = std::numeric_limits<int64_t>::min();
  const std::vector<CONVERSION> cases = {
      {"int64 2^32 + 5", element(0x12, "v", le64((int64_t{1} << 32) + 5)), 1, 5,
       (int64_t{1} << 32) + 5, 4294967301.0},
      {"int64 0", element(0x12, "v", le64(0)), 0, 0, 0, 0.0},
      {"int32 -2", int32_element("v", -2), 1, -2, -2, -2.0},
      {"int32 0", int32_element("v", 0), 0, 0, 0, 0.0},
      {"double 3.9", element(0x01, "v", f64(3.9)), 1, 3, 3, 3.9},
      {"double -3.9", element(0x01, "v", f64(-3.9)), 1, -3, -3, -3.9},
      {"double 0", element(0x01, "v", f64(0.0)), 0, 0, 0, 0.0},
      {"double out of range", element(0x01, "v", f64(1e300)), 1, int_low, long_low, 1e300},
      {"boolean byte 2", element(0x08, "v", "\x02"), 2, 0, 0, 0.0},
      {"boolean false", element(0x08, "v", std::string(1, '\0')), 0, 0, 0, 0.0},
      {"string", element(0x02, "v", text_value("7")), 1, 0, 0, 0.0},
      {"null", element(0x0A, "v", ""), 0, 0, 0, 0.0},
  };
  for (const CONVERSION& c : cases) {
    SCOPED_TRACE(c.name);
    READ_DOCUMENT doc(document(c.element));
    PD_BSON_ITERATOR iterator = new_iterator();
    iterator.iterator_start(doc.pointer());
    iterator.iterator_advance();
    EXPECT_EQ(c.as_bool, iterator.value_as_bool());
    EXPECT_EQ(c.as_int, iterator.value_as_int());
    EXPECT_EQ(c.as_long, iterator.value_as_long());
    EXPECT_EQ(c.as_double, iterator.value_as_double());
  }

  READ_DOCUMENT not_a_number(document(element(0x01, "v", f64(nan))));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(not_a_number.pointer());
  iterator.iterator_advance();
  EXPECT_EQ(1, iterator.value_as_bool());
  EXPECT_EQ(int_low, iterator.value_as_int());
  EXPECT_EQ(long_low, iterator.value_as_long());
  EXPECT_TRUE(std::isnan(iterator.value_as_double()));
}

TEST(Iterator, LongsReadAsDoublesRoundToTheNearestDouble) {
  struct ROUNDING {
    int64_t value;
    double nearest;
  };
  const std::vector<ROUNDING> cases = {
      {std::numeric_limits<int64_t>::max(), 9223372036854775808.0},
      {(int64_t{1} << 53) + 1, 9007199254740992.0},  // a tie: to the even neighbour
      {-(int64_t{1} << 53) - 3, -9007199254740996.0},
      {(int64_t{1} << 62) + 513, 4611686018427388928.0},
  };
  for (const ROUNDING& c : cases) {
    SCOPED_TRACE(c.value);
    READ_DOCUMENT doc(document(element(0x12, "v", le64(c.value))));
    PD_BSON_ITERATOR iterator = new_iterator();
    iterator.iterator_start(doc.pointer());
    iterator.iterator_advance();
    // Compared as the call answers it, before anything stores it: on the x87 unit a result
    // that kept more bits than a double holds compares unequal.
    const bool nearest = iterator.value_as_double() == c.nearest;
    EXPECT_TRUE(nearest);
  }
}

TEST(Iterator, TextReaders) {
  READ_DOCUMENT doc(document(element(0x02, "s", text_value("hi")) +
                             element(0x0E, "y", text_value("sym")) +
                             element(0x0D, "c", text_value("f()")) + int32_element("i", 4)));
  PD_BSON_ITERATOR iterator = new_iterator();
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  auto text = [](const NM_INTEGER_8_POINTER& p) { return NM_UTILITIES::string_from_c_pointer(p); };

  iterator.iterator_start(doc.pointer());
  iterator.iterator_advance();
  EXPECT_EQ("hi", text(iterator.value_as_string()));
  EXPECT_EQ(3, PD_BSON_ITERATOR::value_string_length(at));
  EXPECT_EQ("hi", text(PD_BSON_ITERATOR::value_as_code(at)));
  iterator.iterator_advance();
  EXPECT_EQ("sym", text(iterator.value_as_string()));
  EXPECT_TRUE(PD_BSON_ITERATOR::value_as_code(at).is_null());
  iterator.iterator_advance();
  EXPECT_EQ("", text(iterator.value_as_string()));
  EXPECT_EQ("f()", text(PD_BSON_ITERATOR::value_as_code(at)));
  iterator.iterator_advance();
  // Never a null pointer: the shared empty literal.
  EXPECT_EQ(NM_UTILITIES::c_string_literal("").c_pointer, iterator.value_as_string().c_pointer);
  EXPECT_TRUE(PD_BSON_ITERATOR::value_as_code(at).is_null());
}

TEST(Iterator, FixedWidthReaders) {
  const std::string id("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\xff", 12);
  const std::string stamp = le32(7) + le32(1700000000);
  READ_DOCUMENT doc(document(element(0x07, "_id", id) + element(0x11, "ts", stamp) +
                             element(0x09, "d", le64(1700000000000)) + element(0x08, "b", "\x01")));
  PD_BSON_ITERATOR iterator = new_iterator();
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  PD_BSON record = nm_new_struct<PD_BSON>();

  iterator.iterator_start(doc.pointer());
  iterator.iterator_advance();
  // The object id record lies over the value bytes; nothing is copied.
  EXPECT_EQ(doc.bytes() + 4 + 5, iterator.value_as_oid_ptr().c_pointer);
  EXPECT_EQ(doc.bytes() + 4 + 5, iterator.element_value_ptr().c_pointer);
  EXPECT_EQ(0x03020100, iterator.raw_int32_at_value());
  iterator.iterator_advance();
  PD_BSON_TIMESTAMP_T timestamp = record.element_timestamp(at);
  EXPECT_EQ(7, timestamp.i());
  EXPECT_EQ(1700000000, timestamp.t());
  iterator.iterator_advance();
  EXPECT_EQ(1700000000000, iterator.value_as_date());
  EXPECT_EQ(1700000000000, iterator.raw_int64_at_value());
  iterator.iterator_advance();
  EXPECT_EQ(1, iterator.raw_byte_at_value());
  // The last element holds one value byte and the terminator follows: a wider read would
  // cross the document's end and reads 0.
  EXPECT_EQ(0, iterator.raw_int64_at_value());
  EXPECT_EQ(0.0, iterator.raw_double_at_value());
}

TEST(Iterator, ObjectsOverOneRecordShareItsWalk) {
  READ_DOCUMENT doc(document(int32_element("a", 1) + int32_element("b", 2)));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  iterator.iterator_advance();
  // A view made from a structure pointer, and a copy, read and step the same walk.
  PD_BSON_ITERATOR view = iterator.as_class_pointer().item_at(0);
  EXPECT_EQ(1, view.value_as_int());
  PD_BSON_ITERATOR copy = iterator;
  EXPECT_EQ(16, view.iterator_advance());
  EXPECT_EQ(2, iterator.value_as_int());
  EXPECT_EQ(1, copy.value_as_int());
  EXPECT_EQ(16, copy.iterator_advance());
  EXPECT_EQ(2, copy.value_as_int());
  // A copy of a view takes the bounds the view borrows.
  PD_BSON_ITERATOR copy_of_view = view;
  EXPECT_EQ(2, copy_of_view.value_as_int());
  EXPECT_EQ(0, copy_of_view.iterator_advance());
  // A record that was never started reads as ended.
  PD_BSON_ITERATOR fresh = new_iterator();
  std::memset(fresh.internal_c_pointer, 0, PD_BSON_ITERATOR::C_SIZE);
  EXPECT_EQ(0, fresh.element_type_code());
  EXPECT_EQ(0, fresh.iterator_advance());
}

TEST(Iterator, ByteCopyOfARecordContinuesItsWalk) {
  READ_DOCUMENT doc(
      document(int32_element("a", 1) + int32_element("b", 2) + int32_element("c", 3)));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  iterator.iterator_advance();
  iterator.iterator_advance();
  // The C `copy = *it` done on the bytes, as a structure copy or memcpy of the record does.
  PD_BSON_ITERATOR copy = new_iterator();
  std::memcpy(copy.internal_c_pointer, iterator.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  EXPECT_EQ(16, copy.element_type_code());
  EXPECT_EQ(2, copy.value_as_int());
  EXPECT_EQ("b", key_of(copy));
  EXPECT_EQ(16, copy.iterator_advance());
  EXPECT_EQ(3, copy.value_as_int());
  EXPECT_EQ(0, copy.iterator_advance());
  // The original has not moved.
  EXPECT_EQ(2, iterator.value_as_int());
  // A copy read once has taken the walk as its own: it goes on after the record it was copied
  // from is gone, and after every other walk over the document has ended.
  PD_BSON_ITERATOR orphan = new_iterator();
  {
    PD_BSON_ITERATOR short_lived = new_iterator();
    short_lived.iterator_start(doc.pointer());
    std::memcpy(orphan.internal_c_pointer, short_lived.internal_c_pointer,
                PD_BSON_ITERATOR::C_SIZE);
    EXPECT_EQ(16, orphan.element_type_code());
  }
  EXPECT_EQ(16, orphan.element_type_code());
  iterator = new_iterator();
  copy = new_iterator();
  EXPECT_EQ(16, orphan.iterator_advance());
  EXPECT_EQ("a", key_of(orphan));
  EXPECT_EQ(16, orphan.iterator_advance());
  EXPECT_EQ("b", key_of(orphan));
  // The bounds belong to the bytes: a copy taken after every object that walked the document
  // has gone still reads it.
  PD_BSON_ITERATOR later = new_iterator();
  std::memcpy(later.internal_c_pointer, orphan.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  orphan = new_iterator();
  EXPECT_EQ(16, later.element_type_code());
  EXPECT_EQ("b", key_of(later));
  EXPECT_EQ(16, later.iterator_advance());
  EXPECT_EQ(0, later.iterator_advance());
}

TEST(Iterator, AssignmentFromAnObjectOverTheSameRecord) {
  READ_DOCUMENT doc(document(int32_element("a", 1) + int32_element("b", 2)));
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(doc.pointer());
  iterator.iterator_advance();
  // The C `it = *p` with p == &it: nothing changes, the walk goes on.
  PD_BSON_ITERATOR view = iterator.as_class_pointer().item_at(0);
  iterator = view;
  EXPECT_EQ(1, iterator.value_as_int());
  iterator = std::move(view);
  EXPECT_EQ(1, iterator.value_as_int());
  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ(2, iterator.value_as_int());
  // Assignment from another iterator takes its record's bytes and its bounds.
  PD_BSON_ITERATOR other = new_iterator();
  other.iterator_start(doc.pointer());
  iterator = other;
  EXPECT_NE(iterator.internal_c_pointer, other.internal_c_pointer);
  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ(1, iterator.value_as_int());
  EXPECT_EQ(16, other.iterator_advance());
  // A moved iterator keeps its walk.
  PD_BSON_ITERATOR moved = std::move(other);
  EXPECT_EQ(1, moved.value_as_int());
  EXPECT_EQ(16, moved.iterator_advance());
  EXPECT_EQ(2, moved.value_as_int());
  EXPECT_EQ(0, moved.iterator_advance());
}

TEST(Iterator, PythonEncodedDocumentsAreWalked) {
  for (const PRINTED_FIXTURE& fixture : printed_fixtures()) {
    SCOPED_TRACE(fixture.name);
    EXACT_BLOCK block(from(fixture.bytes));
    const std::vector<int32_t> types = walk_with_every_reader(block.bounded());
    EXPECT_EQ(fixture.types, types);
  }
}

TEST(Iterator, HostileDocumentsEndTheWalkInsideTheirBytes) {
  for (const HOSTILE_DOCUMENT& hostile : hostile_documents()) {
    SCOPED_TRACE(hostile.name);
    EXACT_BLOCK block(hostile.bytes);
    EXPECT_EQ(hostile.types, walk_with_every_reader(block.bounded()));
    // After the end the readers read the empty element.
    PD_BSON_ITERATOR iterator = new_iterator();
    iterator.iterator_start_at_buffer(block.bounded());
    while (iterator.iterator_advance() != 0) {
    }
    EXPECT_EQ("", key_of(iterator));
    EXPECT_EQ(0, iterator.raw_int64_at_value());
    EXPECT_EQ("", NM_UTILITIES::string_from_c_pointer(iterator.value_as_string()));
  }
}

TEST(Iterator, DeclaredLengthBoundsADocumentGivenByItsAddress) {
  // A document record's buffer carries no extent: the walk reads up to the declared length
  // and not the bytes that follow it in the same block.
  const std::string first = document(int32_element("a", 1));
  EXACT_BLOCK bytes(first + document(int32_element("b", 2)));
  PD_BSON record = nm_new_struct<PD_BSON>();
  P_SRC_BSON_STATIC().adopt_finished_data(record.as_class_pointer(), bytes.unbounded());
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(record.as_class_pointer());
  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.find_element(record.as_class_pointer(), key_text("b")));
}

TEST(Iterator, LaterDocumentsOverAReusedBlockAreReadWhole) {
  // A walk over a short document that stays alive while its block is filled with a longer
  // one: a start over the longer one reads it whole, and so does a byte copy of that walk.
  EXACT_BLOCK block(
      document(int32_element("a", 1) + int32_element("b", 2) + int32_element("c", 3)));
  const std::string short_one = document(int32_element("x", 9));
  std::memcpy(block.data(), short_one.data(), short_one.size());
  PD_BSON_ITERATOR stale = new_iterator();
  stale.iterator_start_at_buffer(block.unbounded());
  EXPECT_EQ(16, stale.iterator_advance());
  EXPECT_EQ(0, stale.iterator_advance());
  const std::string long_one =
      document(int32_element("a", 1) + int32_element("b", 2) + int32_element("c", 3));
  std::memcpy(block.data(), long_one.data(), long_one.size());
  PD_BSON_ITERATOR fresh = new_iterator();
  fresh.iterator_start_at_buffer(block.unbounded());
  PD_BSON_ITERATOR copy = new_iterator();
  std::memcpy(copy.internal_c_pointer, fresh.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  for (PD_BSON_ITERATOR* walker : {&fresh, &copy}) {
    EXPECT_EQ(16, walker->iterator_advance());
    EXPECT_EQ(16, walker->iterator_advance());
    EXPECT_EQ(16, walker->iterator_advance());
    EXPECT_EQ(3, walker->value_as_int());
    EXPECT_EQ(0, walker->iterator_advance());
  }
}

TEST(Iterator, NullBufferIsAnEmptyWalk) {
  PD_BSON record = nm_new_struct<PD_BSON>();
  record.set_buffer(nm_null<NM_INTEGER_8_POINTER>());
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(record.as_class_pointer());
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.find_element(record.as_class_pointer(), key_text("a")));
}

// Stepping over an element of a type the iterator does not know ends the process: the step
// that enters it reports it, the step that leaves it is fatal.
TEST(IteratorDeathTest, UnknownTypeIsFatalOnTheStepThatLeavesIt) {
  for (const UNKNOWN_TYPE_FIXTURE& fixture : unknown_type_fixtures()) {
    SCOPED_TRACE(fixture.name);
    EXACT_BLOCK block(from(fixture.bytes));
    PD_BSON_ITERATOR iterator = new_iterator();
    iterator.iterator_start_at_buffer(block.bounded());
    EXPECT_EQ(fixture.type_code, iterator.iterator_advance());
    EXPECT_EQ(fixture.type_code, iterator.element_type_code());
    const std::string message = "error: unknown type: " + std::to_string(fixture.type_code) + "\n";
    EXPECT_EXIT(iterator.iterator_advance(), testing::ExitedWithCode(251), testing::Eq(message));
  }
}
