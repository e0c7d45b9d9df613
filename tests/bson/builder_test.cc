// The document builder: byte-exact documents, growth, refusals and the error bits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "memory/nm_class_pointer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A C string for a key or a text, kept by the test.
NM_INTEGER_8_ARRAY text(const std::string& s) { return NM_UTILITIES::new_c_string(s); }

// The bytes of a finished document, by its length word.
Bytes document_bytes(PD_BSON& document) {
  const auto* start = static_cast<const uint8_t*>(document.buffer_pointer().c_pointer);
  const int32_t size = P_SRC_BSON_STATIC().document_size(document.as_class_pointer());
  // Returns a copy, so a snapshot taken before a refused append can still be compared with the
  // document after it.
  return Bytes(start, start + size);
}

// The bytes written so far, finished or not.
Bytes written_bytes(PD_BSON& document) {
  // Both pointers are read from the record at each call, because a growth may move the buffer. The
  // count includes the four bytes set aside for the length, so a document that was only started
  // gives 4.
  const NM_INTEGER_8_POINTER buffer = document.buffer_pointer();
  const auto* start = static_cast<const uint8_t*>(buffer.c_pointer);
  return Bytes(start, start + document.write_pos_pointer().difference(buffer));
}

// Each test gets a fresh document, started with the default capacity of 128 and released at the
// end. Tests that need another start size or faked fields make their own record and release it
// themselves.
class BuilderTest : public testing::Test {
 protected:
  void SetUp() override { document.start_document(); }
  void TearDown() override { document.release_document(); }

  PD_BSON document = nm_new_struct<PD_BSON>();
};

TEST_F(BuilderTest, EmptyDocumentIsFiveBytes) {
  ASSERT_EQ(document.finish_document(), 0);
  // The smallest document is the four-byte little-endian length, which counts itself, and the
  // terminating 0: 4 + 1 = 5.
  EXPECT_EQ(document_bytes(document), (Bytes{0x05, 0, 0, 0, 0}));
  EXPECT_EQ(P_SRC_BSON_STATIC().document_size(document.as_class_pointer()), 5);
  EXPECT_EQ(document.capacity(), 128);
  EXPECT_EQ(document.finished(), 1);
}

TEST_F(BuilderTest, Int32Element) {
  ASSERT_EQ(document.append_int32_element(text("a"), 1), 0);
  ASSERT_EQ(document.finish_document(), 0);
  // The length 0x0C is 12: 4 for itself, 1 for the type, 2 for "a" and its NUL, 4 for the value
  // and 1 for the terminator.
  EXPECT_EQ(document_bytes(document), (Bytes{0x0C, 0, 0, 0, 0x10, 0x61, 0, 0x01, 0, 0, 0, 0}));
}

TEST_F(BuilderTest, StringElementCountsItsNul) {
  ASSERT_EQ(document.append_string_element(text("a"), text("hi")), 0);
  Bytes written = written_bytes(document);
  // The document is not finished here, so the four length bytes are left out of the comparison.
  // The string's own length word is 3: 'h', 'i' and the NUL.
  EXPECT_EQ(Bytes(written.begin() + 4, written.end()),
            (Bytes{0x02, 0x61, 0, 0x03, 0, 0, 0, 0x68, 0x69, 0}));
}

TEST_F(BuilderTest, AppendAfterFinishIsRefused) {
  ASSERT_EQ(document.append_int32_element(text("a"), 1), 0);
  ASSERT_EQ(document.finish_document(), 0);
  const Bytes before = document_bytes(document);
  // Each append is refused with -1 and leaves the bytes as they were. Finishing a second time
  // still answers 0, although ERROR_FINISHED is now set.
  EXPECT_EQ(document.append_int32_element(text("b"), 2), -1);
  EXPECT_EQ(document.append_string_element(text("c"), text("x")), -1);
  EXPECT_EQ(document.append_new_object_id(text("_id")), -1);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_FINISHED);
  EXPECT_EQ(document_bytes(document), before);
  EXPECT_EQ(document.finish_document(), 0);
}

TEST_F(BuilderTest, KeyWithDotIsAppendedAndMarked) {
  ASSERT_EQ(document.append_int32_element(text("a.b"), 7), 0);
  // A dot only sets a bit. Unlike bad UTF-8, it stops neither the append nor the finish.
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_KEY_HAS_DOT);
  ASSERT_EQ(document.finish_document(), 0);
  EXPECT_EQ(document_bytes(document),
            (Bytes{0x0E, 0, 0, 0, 0x10, 'a', '.', 'b', 0, 0x07, 0, 0, 0, 0}));
}

TEST_F(BuilderTest, BadUtf8ValueRefusesTheElementAndTheFinish) {
  ASSERT_EQ(document.append_int32_element(text("a"), 1), 0);
  const Bytes before = written_bytes(document);
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The element is refused
  // whole: its type byte and its valid key are not left behind either.
  EXPECT_EQ(document.append_string_element(text("s"), text("\xC3\x28")), -1);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_BAD_UTF8);
  EXPECT_EQ(written_bytes(document), before);
  // Other elements are still taken, but the document cannot be finished.
  EXPECT_EQ(document.append_int32_element(text("b"), 2), 0);
  EXPECT_EQ(document.finish_document(), -1);
  EXPECT_EQ(document.finished(), 0);
}

TEST_F(BuilderTest, BadUtf8KeyIsRefusedButItsRoomIsKept) {
  EXPECT_EQ(document.append_int32_element(text("\xFF"), 1), -1);
  EXPECT_EQ(document.error_flags(), PD_BSON::ERROR_BAD_UTF8);
  // Only the four length bytes count as written, so the write position has not moved past a type
  // byte or part of the key.
  EXPECT_EQ(written_bytes(document).size(), 4u);
}

TEST_F(BuilderTest, GrowthFrom128KeepsTheBytesWritten) {
  // Eight int32 elements with keys "k0".."k7" take 4 + 8 * 8 = 68 bytes; a string element of
  // 70 text bytes then needs 1 + 3 + 4 + 71 = 79 more bytes, beyond the 128.
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(document.append_int32_element(text("k" + std::to_string(k)), k), 0);
  }
  const Bytes before = written_bytes(document);
  ASSERT_EQ(before.size(), 68u);
  const int32_t need = 1 + 3 + 4 + 71;
  ASSERT_EQ(document.append_string_element(text("s1"), text(std::string(70, 'x'))), 0);
  // The rule starts from the old capacity, not from the 68 bytes written: (128 + 79) * 3 / 2 = 310
  // in integer division.
  EXPECT_EQ(document.capacity(), (128 + need) * 3 / 2);
  const Bytes after = written_bytes(document);
  ASSERT_EQ(after.size(), 68u + need);
  // The first four bytes are skipped because the length is not final before the finish. The
  // elements themselves must survive the move to the larger buffer.
  EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 68), Bytes(before.begin() + 4, before.end()));
  ASSERT_EQ(document.finish_document(), 0);
  EXPECT_EQ(P_SRC_BSON_STATIC().document_size(document.as_class_pointer()), 68 + need + 1);
}

TEST_F(BuilderTest, GrowthRuleExamples) {
  // Capacity 128 with 100 bytes written, need 200: (128 + 200) * 1.5 = 492.
  document.set_write_pos(document.buffer_pointer().plus(100));
  ASSERT_EQ(document.ensure_room(200), 0);
  EXPECT_EQ(document.capacity(), 492);
  // The write position is carried over as a distance from the start, since the old pointer may no
  // longer lie in the buffer.
  EXPECT_EQ(document.write_pos_pointer().difference(document.buffer_pointer()), 100);
  // Room that is there changes nothing.
  const NM_INTEGER_8_POINTER buffer = document.buffer_pointer();
  // This is the exact boundary: 100 written + 392 needed = 492, the capacity, so no growth is due.
  ASSERT_EQ(document.ensure_room(392), 0);
  EXPECT_EQ(document.capacity(), 492);
  EXPECT_TRUE(document.buffer_pointer().is_same_memory(buffer));

  PD_BSON small = nm_new_struct<PD_BSON>();
  small.start_document_sized(5);
  small.set_write_pos(small.buffer_pointer().plus(5));
  ASSERT_EQ(small.ensure_room(1), 0);
  // (5 + 1) * 1.5 = 9.
  EXPECT_EQ(small.capacity(), 9);
  small.release_document();
}

TEST_F(BuilderTest, GrowthBeyond32BitsIsRefused) {
  // Only the fields are read: a capacity whose sum with the need is 2147483647.
  PD_BSON huge = nm_new_struct<PD_BSON>();
  huge.start_document_sized(16);
  const NM_INTEGER_8_POINTER buffer = huge.buffer_pointer();
  // The real buffer stays at 16 bytes; only the fields claim more. With the position at the
  // claimed capacity, a need of 10 asks for a growth, and the refusal must come before any memory
  // is touched or reallocated.
  huge.set_capacity(2147483647 - 10);
  huge.set_write_pos(buffer.plus(2147483647 - 10));
  huge.set_error_flags(PD_BSON::ERROR_KEY_DOLLAR);
  EXPECT_EQ(huge.ensure_room(10), -1);
  // The overflow replaces the bits set before: ERROR_KEY_DOLLAR is gone, not joined by the new
  // one.
  EXPECT_EQ(huge.error_flags(), PD_BSON::ERROR_SIZE_OVERFLOW);
  EXPECT_TRUE(huge.buffer_pointer().is_same_memory(buffer));
  huge.release_document();
}

TEST_F(BuilderTest, FinishGrowsAFullBuffer) {
  // 11 bytes hold the length and an int32 element exactly; the terminator needs a growth to
  // (11 + 1) * 1.5 = 18.
  PD_BSON full = nm_new_struct<PD_BSON>();
  full.start_document_sized(11);
  ASSERT_EQ(full.append_int32_element(text("a"), 1), 0);
  EXPECT_EQ(full.capacity(), 11);
  // The finish makes its own room for the terminator, so callers need not reserve that byte.
  ASSERT_EQ(full.finish_document(), 0);
  EXPECT_EQ(full.capacity(), 18);
  EXPECT_EQ(document_bytes(full), (Bytes{0x0C, 0, 0, 0, 0x10, 0x61, 0, 0x01, 0, 0, 0, 0}));
  full.release_document();
}

TEST_F(BuilderTest, StartWithSizeZeroGrowsFromNull) {
  PD_BSON lazy = nm_new_struct<PD_BSON>();
  lazy.start_document_sized(0);
  // Size 0 allocates nothing at the start. The first append has to provide the length's four bytes
  // as well as the element, or the result would differ from the 12 bytes of an ordinary start.
  EXPECT_TRUE(lazy.buffer_pointer().is_null());
  ASSERT_EQ(lazy.append_int32_element(text("a"), 1), 0);
  ASSERT_EQ(lazy.finish_document(), 0);
  EXPECT_EQ(document_bytes(lazy), (Bytes{0x0C, 0, 0, 0, 0x10, 0x61, 0, 0x01, 0, 0, 0, 0}));
  lazy.release_document();
}

TEST_F(BuilderTest, ReleaseTwiceIsHarmless) {
  document.release_document();
  // A release clears both pointers and the error bits and marks the record finished, but leaves
  // the capacity at 128. TearDown then releases the same record a third time.
  EXPECT_TRUE(document.buffer_pointer().is_null());
  EXPECT_TRUE(document.write_pos_pointer().is_null());
  EXPECT_EQ(document.finished(), 1);
  EXPECT_EQ(document.error_flags(), 0);
  document.release_document();
  EXPECT_EQ(document.capacity(), 128);
}

TEST_F(BuilderTest, EmptyDocumentIsSharedAndReadOnly) {
  PD_BSON empty = nm_new_struct<PD_BSON>();
  // The returned pointer is the address of the record itself, not of the shared bytes.
  const NM_CLASS_POINTER<PD_BSON> pointer = empty.make_empty_document();
  EXPECT_EQ(pointer.c_pointer, empty.internal_c_pointer);
  EXPECT_EQ(P_SRC_BSON_STATIC().document_size(pointer), 5);
  EXPECT_EQ(document_bytes(empty), (Bytes{0x05, 0, 0, 0, 0}));
  // The record counts as finished, so appends are refused. This matters because the buffer is
  // common to all empty documents made here, as the comparison with the second record shows.
  EXPECT_EQ(empty.append_int32_element(text("a"), 1), -1);
  EXPECT_EQ(empty.error_flags(), PD_BSON::ERROR_FINISHED);

  PD_BSON other = nm_new_struct<PD_BSON>();
  other.make_empty_document();
  EXPECT_EQ(other.buffer_pointer().c_pointer, empty.buffer_pointer().c_pointer);
}

TEST_F(BuilderTest, DocumentSizeOfNothingIsZero) {
  P_SRC_BSON_STATIC unit;
  // A null record and a record with a null buffer both answer 0; no length word is read.
  EXPECT_EQ(unit.document_size(nm_null<NM_CLASS_POINTER<PD_BSON>>()), 0);
  document.release_document();
  EXPECT_EQ(unit.document_size(document.as_class_pointer()), 0);
}

TEST_F(BuilderTest, AdoptedBytesAreReadAsFinished) {
  uint8_t bytes[] = {0x05, 0, 0, 0, 0};
  PD_BSON reader = nm_new_struct<PD_BSON>();
  // Cleared first, so that the 1 checked below must come from the adoption.
  reader.set_finished(0);
  EXPECT_EQ(P_SRC_BSON_STATIC().adopt_finished_data(reader.as_class_pointer(),
                                                    nm_from_pointer<NM_INTEGER_8_POINTER>(bytes)),
            0);
  EXPECT_EQ(reader.finished(), 1);
  // The bytes are adopted without a copy, so the array has to outlive the reader's use of it. The
  // reader does not own them and is not released here.
  EXPECT_EQ(reader.buffer_pointer().c_pointer, bytes);
  EXPECT_EQ(reader.adopt_document_data(nm_null<NM_INTEGER_8_POINTER>()), 0);
  EXPECT_TRUE(reader.buffer_pointer().is_null());
  EXPECT_EQ(reader.finished(), 1);
}

TEST_F(BuilderTest, RecordCopySharesTheDocumentBytes) {
  ASSERT_EQ(document.append_int32_element(text("a"), 1), 0);
  // The copy has its own record memory, but the buffer pointer inside is copied as it is. Only the
  // fixture's record is released, because both name the same buffer.
  PD_BSON copy = document;
  EXPECT_NE(copy.internal_c_pointer, document.internal_c_pointer);
  EXPECT_TRUE(copy.is_allocated_memory);
  EXPECT_EQ(copy.buffer_pointer().c_pointer, document.buffer_pointer().c_pointer);
  EXPECT_EQ(std::memcmp(copy.internal_c_pointer, document.internal_c_pointer, PD_BSON::C_SIZE), 0);
}

}  // namespace
