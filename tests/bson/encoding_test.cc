// Key and text validation: the UTF-8 rule, the '.' rule and the '$' rule, and the bits they set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nm_class_pointer.h"
#include "p_src_encoding_static.h"
#include "pd_bson.h"

namespace {

// A record whose error_flags start at 0, and the check of a byte string against it.
class EncodingTest : public testing::Test {
 protected:
  void SetUp() override { document.set_error_flags(0); }

  int32_t validate(const std::string& bytes, bool utf8, bool dot, bool dollar) {
    NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string(bytes);
    return P_SRC_ENCODING_STATIC().validate_text(document.as_class_pointer(), text,
                                                 static_cast<int32_t>(bytes.size()), utf8, dot, dollar);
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
      {"$ref", false}, {"$refs", false}, {"$id", false}, {"$db", false}, {"", false},
      {"$", true},     {"$i", true},     {"$re", true},  {"$idx", true}, {"$dbs", true},
      {"$x", true},    {"a$", false},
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
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
      {"\xED\xA0\x80", true},          // a surrogate's three-byte form passes
      {"\xC0\x80", false},             // overlong NUL
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x80\x80", false},         // overlong
      {"\xF0\x80\x80\x80", false},     // overlong
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF4\x41\x80\x80", false},     // an ASCII letter is no continuation byte
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                 // a lone continuation byte
      {"\xC3\x28", false},
      {"\xF8\x88\x80\x80\x80", false}, // five-byte form
      {"\xFC\x84\x80\x80\x80\x80", false},
      {"ab\xE2\x82", false},           // the sequence runs past the text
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
