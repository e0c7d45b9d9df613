// The element parser on bytes alone: each case is the bytes from an element's type byte to
// the end bound, in a heap block of exactly that size, so that a read past the bound is an
// AddressSanitizer report.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bson/bson_element.h"
#include "bson/pc_bson_type.h"
#include "tests/support/bson_bytes.h"

using namespace bson_bytes;
using bson_walk::ELEMENT;

namespace {

struct PARSE_CASE {
  const char* name;
  std::string bytes;   // from the type byte to the end bound
  int32_t type;        // 0: the empty element
  int32_t key_length;  // the key's length without its NUL
  int32_t size;        // the value's size
};

const std::vector<PARSE_CASE>& parse_cases() {
  static const std::vector<PARSE_CASE> cases = {
      {"32-bit integer", int32_element("ab", 5), PC_BSON_TYPE::BSON_INT, 2, 4},
      {"integer then more bytes", int32_element("a", 5) + "\x10x", PC_BSON_TYPE::BSON_INT, 1, 4},
      {"string counts its NUL", element(0x02, "s", text_value("hi")), PC_BSON_TYPE::BSON_STRING, 1,
       7},
      {"null has no value bytes", element(0x0A, "n", ""), PC_BSON_TYPE::BSON_NULL, 1, 0},
      {"empty sub-document", element(0x03, "d", document("")), PC_BSON_TYPE::BSON_OBJECT, 1, 5},
      {"binary data", element(0x05, "b", le32(2) + std::string("\0xy", 3)),
       PC_BSON_TYPE::BSON_BINDATA, 1, 7},
      {"regular expression", element(0x0B, "r", std::string("a+\0i\0", 5)),
       PC_BSON_TYPE::BSON_REGEX, 1, 5},
      {"DB pointer", element(0x0C, "p", text_value("c") + std::string(12, '\x07')),
       PC_BSON_TYPE::BSON_DBREF, 1, 18},
      {"code with scope", element(0x0F, "c", le32(4 + 8 + 5) + text_value("f()") + document("")),
       PC_BSON_TYPE::BSON_CODEWSCOPE, 1, 17},
      {"unknown type 19", element(0x13, "u", "zz"), 19, 1, bson_walk::UNKNOWN_TYPE},
      {"negative type", element(0x80, "u", "zz"), -128, 1, bson_walk::UNKNOWN_TYPE},
      // Not readable: the empty element.
      {"terminator", std::string(1, '\0'), 0, 0, 0},
      {"key without its NUL",
       std::string("\x10"
                   "abc",
                   4),
       0, 0, 0},
      {"key NUL is the last byte",
       std::string("\x10"
                   "a\0",
                   3),
       0, 0, 0},
      {"integer cut by the bound", int32_element("a", 5).substr(0, 6), 0, 0, 0},
      {"string without its NUL", element(0x02, "s", le32(3) + "hix"), 0, 0, 0},
      {"string longer than the bytes", element(0x02, "s", le32(9) + std::string("hi\0", 3)), 0, 0,
       0},
      {"string of length 0", element(0x02, "s", le32(0) + std::string(1, '\0')), 0, 0, 0},
      {"sub-document shorter than 5", element(0x03, "d", le32(4) + std::string(1, '\0')), 0, 0, 0},
      {"negative binary length", element(0x05, "b", le32(-1) + std::string(4, '\0')), 0, 0, 0},
      {"regex without its options' NUL", element(0x0B, "r", std::string("a+\0i", 4)), 0, 0, 0},
      {"DB pointer without its id", element(0x0C, "p", text_value("c") + std::string(11, '\x07')),
       0, 0, 0},
      {"scope outside its element",
       element(0x0F, "c", le32(4 + 8 + 4) + text_value("f()") + document("")), 0, 0, 0},
  };
  return cases;
}

}  // namespace

TEST(ElementParser, BytesInElementOut) {
  for (const PARSE_CASE& c : parse_cases()) {
    SCOPED_TRACE(c.name);
    EXACT_BLOCK block(c.bytes);
    const char* begin = block.data();
    const char* end = begin + block.size();
    ELEMENT element;
    bson_walk::parse_element(element, begin, begin, end);
    EXPECT_EQ(c.type, element.type);
    if (c.type == 0) {
      EXPECT_EQ(nullptr, element.key);
      EXPECT_EQ(nullptr, element.value);
      continue;
    }
    EXPECT_EQ(begin + 1, element.key);
    EXPECT_EQ(begin + 1 + c.key_length + 1, element.value);
    EXPECT_EQ(c.size, element.size);
    EXPECT_EQ(end, element.end);
  }
}

TEST(ElementParser, APositionOutsideTheBoundsIsTheEmptyElement) {
  EXACT_BLOCK block(int32_element("a", 5) + int32_element("b", 6));
  const char* begin = block.data();
  const char* end = begin + block.size();
  ELEMENT element;
  for (const char* position : {begin - 1, end, end + 7, static_cast<const char*>(nullptr)}) {
    bson_walk::parse_element(element, position, begin, end);
    EXPECT_EQ(0, element.type);
  }
  // The second element, with the bounds starting at it or before it.
  for (const char* from : {begin, begin + 7}) {
    bson_walk::parse_element(element, begin + 7, from, end);
    EXPECT_EQ(PC_BSON_TYPE::BSON_INT, element.type);
    EXPECT_EQ(6, bson_walk::read_at<int32_t>(element, 0));
  }
  // Bounds that end inside the first element leave nothing readable of it.
  bson_walk::parse_element(element, begin, begin, begin + 6);
  EXPECT_EQ(0, element.type);
}

TEST(ElementParser, NumbersReadWithinTheElement) {
  EXACT_BLOCK block(element(0x12, "l", le64(int64_t{1} << 40)) + element(0x01, "d", f64(-2.75)));
  const char* begin = block.data();
  const char* end = begin + block.size();
  ELEMENT element;
  bson_walk::parse_element(element, begin, begin, end);
  EXPECT_EQ(int64_t{1} << 40, bson_walk::number_as<int64_t>(element));
  EXPECT_EQ(0, bson_walk::number_as<int32_t>(element));  // the low 32 bits
  // A read wider than what is left reads 0.
  EXPECT_EQ(0, bson_walk::read_at<int64_t>(element, 8 + 3 + 1));
  bson_walk::parse_element(element, element.value + element.size, begin, end);
  EXPECT_EQ(-2.75, bson_walk::number_as<double>(element));
  EXPECT_EQ(-2, bson_walk::number_as<int32_t>(element));
  EXPECT_EQ(0, bson_walk::read_at<int32_t>(element, 6));
}
