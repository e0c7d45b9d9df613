// The document builder: byte-exact documents, growth, refusals and the error bits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nm_class_pointer.h"
#include "p_src_bson_static.h"
#include "pd_bson.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A C string for a key or a text, kept by the test.
NM_INTEGER_8_ARRAY text(const std::string& s) { return NM_UTILITIES::new_c_string(s); }

// The bytes of a finished document, by its length word.
Bytes document_bytes(PD_BSON& document) {
  const auto* start = static_cast<const uint8_t*>(document.buffer_pointer().c_pointer);
  const int32_t size = P_SRC_BSON_STATIC().document_size(document.as_class_pointer());
  return Bytes(start, start + size);
}

// The bytes written so far, finished or not.
Bytes written_bytes(PD_BSON& document) {
  const NM_INTEGER_8_POINTER buffer = document.buffer_pointer();
  const auto* start = static_cast<const uint8_t*>(buffer.c_pointer);
  return Bytes(start, start + document.write_pos_pointer().difference(buffer));
}

class BuilderTest : public testing::Test {
 protected:
  void SetUp() override { document.start_document(); }
  void TearDown() override { document.release_document(); }

  PD_BSON document = nm_new_struct<PD_BSON>();
};

TEST_F(BuilderTest, EmptyDocumentIsFiveBytes) {
  ASSERT_EQ(document.finish_document(), 0);
  EXPECT_EQ(document_bytes(document), (Bytes{0x05, 0, 0, 0, 0}));
  EXPECT_EQ(P_SRC_BSON_STATIC().document_size(document.as_class_pointer()), 5);
  EXPECT_EQ(document.capacity(), 128);
  EXPECT_EQ(document.finished(), 1);
}

TEST_F(BuilderTest, Int32Element) {
  ASSERT_EQ(document.append_int32_element(text("a"), 1), 0);
  ASSERT_EQ(document.finish_document(), 0);
  EXPECT_EQ(document_bytes(document),
            (Bytes{0x0C, 0, 0, 0, 0x10, 0x61, 0, 0x01, 0, 0, 0, 0}));
}

TEST_F(BuilderTest, StringElementCountsItsNul) {
  ASSERT_EQ(document.append_string_element(text("a"), text("hi")), 0);
  Bytes written = written_bytes(document);
  EXPECT_EQ(Bytes(written.begin() + 4, written.end()),
            (Bytes{0x02, 0x61, 0, 0x03, 0, 0, 0, 0x68, 0x69, 0}));
}

}  // namespace
