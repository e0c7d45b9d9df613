// Key and text validation: the UTF-8 rule, the '.' rule and the '$' rule, and the bits they set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bson/p_src_bson_static.h"
#include "bson/p_src_encoding_static.h"
#include "bson/pd_bson.h"
#include "memory/nm_class_pointer.h"

namespace {

// A record whose error_flags start at 0, and the check of a byte string against it.
class EncodingTest : public testing::Test {
 protected:
  void SetUp() override { document.set_error_flags(0); }

  int32_t validate(const std::string& bytes, bool utf8, bool dot, bool dollar) {
    NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string(bytes);
    return P_SRC_ENCODING_STATIC().validate_text(
        document.as_class_pointer(), text, static_cast<int32_t>(bytes.size()), utf8, dot, dollar);
  }
  int32_t key(const std::string& bytes) { return validate(bytes, true, true, true); }
  int32_t value(const std::string& bytes) {
    NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string(bytes);
    return P_SRC_ENCODING_STATIC().check_string_value(document.as_class_pointer(), text,
                                                      static_cast<int32_t>(bytes.size()));
  }

  PD_BSON document = nm_new_struct<PD_BSON>();
};

TEST_F(EncodingTest, DollarKeys) {
  struct Case {
    std::string key;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"$ref", false}, {"$refs", false}, {"$id", false}, {"$db", false},
      {"", false},     {"$", true},      {"$i", true},   {"$re", true},
      {"$idx", true},  {"$dbs", true},   {"$x", true},   {"a$", false},
  };
  for (const Case& c : cases) {
    document.set_error_flags(0);
    EXPECT_EQ(key(c.key), 0) << c.key;
    EXPECT_EQ(document.error_flags(), c.refused ? PD_BSON::ERROR_KEY_DOLLAR : 0) << c.key;
  }
}

TEST_F(EncodingTest, DotsInKeysOnly) {
  EXPECT_EQ(key("a.b"), 0);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_KEY_HAS_DOT);
  document.set_error_flags(0);
  EXPECT_EQ(key("a.b.c"), 0);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_KEY_HAS_DOT);
  document.set_error_flags(0);
  EXPECT_EQ(value("$a.b"), 0);
  EXPECT_EQ(document.error_flags(), 0);
}

TEST_F(EncodingTest, BitsAreAddedNotReplaced) {
  document.set_error_flags(PD_BSON::ERROR_FINISHED);
  EXPECT_EQ(key("$x.y"), 0);
  EXPECT_EQ(document.error_flags(),
            PD_BSON::ERROR_FINISHED | PD_BSON::ERROR_KEY_DOLLAR | PD_BSON::ERROR_KEY_HAS_DOT);
}

TEST_F(EncodingTest, Utf8Sequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xED\xA0\x80", true},       // a surrogate's three-byte form passes
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong
      {"\xF0\x80\x80\x80", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF4\x41\x80\x80", false},  // an ASCII letter is no continuation byte
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},  // a lone continuation byte
      {"\xC3\x28", false},
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFC\x84\x80\x80\x80\x80", false},
      {"ab\xE2\x82", false},  // the sequence runs past the text
  };
  for (const Case& c : cases) {
    document.set_error_flags(0);
    EXPECT_EQ(value(c.bytes), c.valid ? 0 : -1) << testing::PrintToString(c.bytes);
    EXPECT_EQ(document.error_flags(), c.valid ? 0 : PD_BSON::ERROR_BAD_UTF8)
        << testing::PrintToString(c.bytes);
  }
}

TEST_F(EncodingTest, EveryAsciiByteIsASequence) {
  std::string all;
  for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(value(all), 0);
  EXPECT_EQ(document.error_flags(), 0);
}

TEST_F(EncodingTest, NothingAfterABadSequenceIsLookedAt) {
  EXPECT_EQ(key("\xC3\x28.b"), -1);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_BAD_UTF8);
}

TEST_F(EncodingTest, DotRuleLooksAtLeadBytesOnly) {
  // With the UTF-8 rule on, only lead bytes are positions: a '.' where a continuation byte
  // should be is not looked at by the '.' rule, and only the bad sequence is reported.
  EXPECT_EQ(validate("\xC3.", true, true, false), -1);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_BAD_UTF8);
  // A '.' after a whole sequence is a lead byte of its own.
  document.set_error_flags(0);
  EXPECT_EQ(validate("\xC3\xA9.", true, true, false), 0);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_KEY_HAS_DOT);
  // Without the UTF-8 rule every byte is a position.
  document.set_error_flags(0);
  EXPECT_EQ(validate("\xC3.", false, true, false), 0);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_KEY_HAS_DOT);
}

// The walk of the rules position by position, as they are stated, with the unit's own
// sequence test and table: what the checks must answer for any text.
struct Outcome {
  int32_t result;
  int32_t flags;
  bool operator==(const Outcome&) const = default;
};

Outcome walk_by_position(const std::string& text, bool dot, bool dollar) {
  P_SRC_ENCODING_STATIC unit;
  const NM_INTEGER_8_ARRAY& counts = P_SRC_ENCODING_STATIC::utf8_trailing_counts()->value();
  Outcome o{0, 0};
  const auto length = static_cast<int32_t>(text.size());
  if (dollar && length > 0 && text[0] == '$' &&
      !unit.dollar_key_allowed(
          nm_from_pointer<NM_NATURAL_8_POINTER>(const_cast<char*>(text.data())), length)) {
    o.flags |= PD_BSON::ERROR_KEY_DOLLAR;
  }
  for (int32_t pos = 0; pos < length;) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (dot && lead == '.') o.flags |= PD_BSON::ERROR_KEY_HAS_DOT;
    const int32_t step = counts.item_at(lead) + 1;
    if (pos + step > length ||
        !unit.utf8_sequence_valid(
            nm_from_pointer<NM_NATURAL_8_POINTER>(const_cast<char*>(text.data()) + pos), step)) {
      o.flags |= PD_BSON::ERROR_BAD_UTF8;
      o.result = -1;
      break;
    }
    pos += step;
  }
  return o;
}

// Texts of 0 to 13 bytes with a marked piece at every position: runs of ASCII bytes are
// checked four bytes at a time, so each piece is met at each place in a word and in the tail
// after the last whole word.
std::vector<std::string> texts_with_pieces_everywhere() {
  const std::vector<std::string> pieces = {
      ".",        "..",   "\xC3\xA9",     "\xC3\xA9.",        "\x80",
      "\xC3\x28", "\xC3", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3.",
      "\x7F",     "$",    "\xC3\x28.",
  };
  std::vector<std::string> texts;
  for (size_t length = 0; length <= 13; ++length) {
    texts.emplace_back(length, 'a');
    for (const std::string& piece : pieces) {
      for (size_t at = 0; at + piece.size() <= length; ++at) {
        std::string text(length, 'a');
        text.replace(at, piece.size(), piece);
        texts.push_back(text);
        // A second piece later on: what a first one leaves (a bit, a stop) must hold for it.
        if (at + piece.size() + 1 <= length) {
          std::string twice = text;
          twice[length - 1] = '.';
          texts.push_back(twice);
        }
      }
    }
  }
  return texts;
}

TEST_F(EncodingTest, EveryPlaceInAWordAgreesWithTheWalkByPosition) {
  struct Rules {
    bool dot;
    bool dollar;
  };
  const std::vector<Rules> rule_sets = {{false, false}, {true, false}, {true, true}};
  for (const std::string& bytes : texts_with_pieces_everywhere()) {
    // A block of exactly the text's length (one byte for the empty text, which the '$' rule
    // reads): a read past the text is a fault under AddressSanitizer.
    const size_t size = bytes.empty() ? 1 : bytes.size();
    const std::unique_ptr<uint8_t[]> block(new uint8_t[size]());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    const NM_INTEGER_8_POINTER text = nm_from_pointer<NM_INTEGER_8_POINTER>(block.get());
    const auto length = static_cast<int32_t>(bytes.size());
    for (const Rules& rules : rule_sets) {
      document.set_error_flags(0);
      const int32_t result = P_SRC_ENCODING_STATIC().validate_text(
          document.as_class_pointer(), text, length, true, rules.dot, rules.dollar);
      EXPECT_EQ((Outcome{result, document.error_flags()}),
                walk_by_position(bytes, rules.dot, rules.dollar))
          << testing::PrintToString(bytes) << " dot " << rules.dot << " dollar " << rules.dollar;
    }
    // The builder's key check, through the unit routine that stands for it.
    document.set_error_flags(0);
    const int32_t result =
        P_SRC_BSON_STATIC().validate_key_text(document.as_class_pointer(), text, length);
    EXPECT_EQ((Outcome{result, document.error_flags()}), walk_by_position(bytes, true, true))
        << testing::PrintToString(bytes);
  }
}

TEST_F(EncodingTest, TrailingCountTable) {
  const NM_INTEGER_8_ARRAY& counts = P_SRC_ENCODING_STATIC::utf8_trailing_counts()->value();
  ASSERT_EQ(counts.total_count, 256);
  const std::vector<std::pair<int, int>> rows = {{0x00, 0}, {0xBF, 0}, {0xC0, 1}, {0xDF, 1},
                                                 {0xE0, 2}, {0xEF, 2}, {0xF0, 3}, {0xF7, 3},
                                                 {0xF8, 4}, {0xFB, 4}, {0xFC, 5}, {0xFF, 5}};
  for (auto [lead, count] : rows) EXPECT_EQ(counts.item_at(lead), count) << lead;
  EXPECT_EQ(&P_SRC_ENCODING_STATIC::utf8_trailing_counts()->value(), &counts);
}

}  // namespace
