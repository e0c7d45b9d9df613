// Object ids: byte layout of generated ids, the per-run random word, the counter, the text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_class_pointer.h"
#include "tests/support/captured_output.h"

namespace {

// Each byte is widened to 32 unsigned bits before its shift; a plain uint8_t would promote to
// signed int, and a top byte of 0x80 or more would then shift into the sign bit. Bytes 01 02 03 04
// give 0x01020304 on any host.
uint32_t big_endian_word(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// Points into the record's own storage, so the result is valid only while that storage is.
const uint8_t* bytes_of(PD_BSON_OID_T& oid) {
  return static_cast<const uint8_t*>(oid.internal_c_pointer);
}

TEST(ObjectId, RecordLayoutAndViews) {
  PD_BSON_OID_T oid = nm_new_struct<PD_BSON_OID_T>();
  EXPECT_EQ(oid.c_struct_size(), 12);
  EXPECT_EQ(oid.c_struct_alignment(), 1);
  // Writing one int and reading it back as bytes shows that both views lie over the same storage.
  // The ascending result 1, 2, 3, 4 holds only on a little-endian host.
  oid.ints().put_at(0x04030201, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(oid.bytes().item_at(k), k + 1);
  // Comparing addresses checks that repeated calls answer the same view object, not a new one each
  // time.
  EXPECT_EQ(&oid.bytes(), &oid.bytes());
  EXPECT_EQ(oid.bytes().c_pointer, oid.ints().c_pointer);
  EXPECT_EQ(oid.bytes().total_count, 12);
  EXPECT_EQ(oid.ints().total_count, 3);
  EXPECT_FALSE(oid.bytes().is_allocated_memory);
}

TEST(ObjectId, FieldLookup) {
  EXPECT_EQ(PD_BSON_OID_T::field_offset("bytes"), 0);
  EXPECT_EQ(PD_BSON_OID_T::field_offset("ints"), 0);
  // Starts at a value other than -1, so the check below proves that the failed lookup assigned it.
  int32_t offset = 0;
  EXPECT_EQ(captured_output([&] { offset = PD_BSON_OID_T::field_offset("words"); }).err,
            "union __anonunion_bson_oid_t_12.words not found\n");
  EXPECT_EQ(offset, -1);
}

TEST(ObjectId, SwapFourBytes) {
  uint8_t in[4] = {0x01, 0x02, 0x03, 0x04};
  uint8_t out[4] = {};
  // The destination comes first, then the source.
  P_SRC_BSON_STATIC().swap_4_bytes(nm_from_pointer<NM_INTEGER_8_POINTER>(out),
                                   nm_from_pointer<NM_INTEGER_8_POINTER>(in));
  EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
}

TEST(ObjectId, SwapFourBytesOverItsOwnBytesIsTheByteLoop) {
  // out at every offset from in - 5 to in + 5 inside one buffer: where the two overlap, the
  // bytes are those of the byte loop out[k] := in[3 - k] run in order (so in place 01 02 03 04
  // becomes 04 03 03 04); apart, the plain reversal.
  for (int offset = -5; offset <= 5; ++offset) {
    uint8_t buffer[16];
    for (int k = 0; k < 16; ++k) buffer[k] = static_cast<uint8_t>(k + 1);
    uint8_t expected[16];
    std::memcpy(expected, buffer, sizeof buffer);
    // With the source at index 6, the destination starts between 1 and 11 and ends at 14 at the
    // latest, so bytes 0 and 15 stay untouched and reveal a stray write.
    uint8_t* const in = buffer + 6;
    uint8_t* const out = in + offset;
    uint8_t* const model_in = expected + 6;
    uint8_t* const model_out = model_in + offset;
    // The order of k matters once the ranges overlap. At offset 1 the source 07 08 09 0A yields 0A
    // 09 0A 07, because the third step reads the byte that the first one has already replaced.
    for (int k = 0; k < 4; ++k) model_out[k] = model_in[3 - k];
    P_SRC_BSON_STATIC().swap_4_bytes(nm_from_pointer<NM_INTEGER_8_POINTER>(out),
                                     nm_from_pointer<NM_INTEGER_8_POINTER>(in));
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0) << "offset " << offset;
  }
  uint8_t word[4] = {0x01, 0x02, 0x03, 0x04};
  const NM_INTEGER_8_POINTER same = nm_from_pointer<NM_INTEGER_8_POINTER>(word);
  P_SRC_BSON_STATIC().swap_4_bytes(same, same);
  EXPECT_EQ(std::memcmp(word, "\x04\x03\x03\x04", 4), 0);
}

TEST(ObjectId, GeneratedLayout) {
  PD_BSON_OID_T first = nm_new_struct<PD_BSON_OID_T>();
  PD_BSON_OID_T second = nm_new_struct<PD_BSON_OID_T>();
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  // The counter is shared by the whole process and other tests advance it, so the checks are
  // relative to this reading.
  const int32_t counter = PD_BSON_OID_T::oid_counter()->item;
  first.generate_object_id();
  second.generate_object_id();
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

  // Time: most significant byte first.
  EXPECT_GE(big_endian_word(bytes_of(first)), before);
  EXPECT_LE(big_endian_word(bytes_of(first)), after);
  // The random word: host order, the same in every id of the run.
  const int32_t fuzz = PD_BSON_OID_T::oid_fuzz_value()->item;
  EXPECT_NE(fuzz, 0);
  EXPECT_EQ(std::memcmp(bytes_of(first) + 4, &fuzz, 4), 0);
  EXPECT_EQ(std::memcmp(bytes_of(second) + 4, &fuzz, 4), 0);
  // Counter: most significant byte first, one per id.
  EXPECT_EQ(big_endian_word(bytes_of(first) + 8), static_cast<uint32_t>(counter));
  EXPECT_EQ(big_endian_word(bytes_of(second) + 8), static_cast<uint32_t>(counter) + 1);
  EXPECT_EQ(PD_BSON_OID_T::oid_counter()->item, counter + 2);
}

// In a fresh process: the first id takes counter 0 and the first rand after srand (its time).
TEST(ObjectIdDeathTest, FirstIdOfARun) {
  // This style runs the test binary again for the child, so ids generated by earlier tests have
  // not advanced the counter or set the random word there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reseeds from the time stored in the id itself, so a clock tick cannot spoil the
  // comparison. Its exit code carries the verdict to the parent.
  EXPECT_EXIT(
      {
        PD_BSON_OID_T oid = nm_new_struct<PD_BSON_OID_T>();
        oid.generate_object_id();
        const uint8_t* bytes = bytes_of(oid);
        std::srand(big_endian_word(bytes));
        const int expected = std::rand();
        const bool ok =
            big_endian_word(bytes + 8) == 0 && std::memcmp(bytes + 4, &expected, 4) == 0;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ObjectId, TextForm) {
  PD_BSON_OID_T oid = nm_new_struct<PD_BSON_OID_T>();
  const uint8_t id[12] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0xFF};
  std::memcpy(oid.internal_c_pointer, id, 12);
  // 24 digits and the NUL fill indexes 0 to 24; the last two bytes are guards.
  char out[27];
  std::memset(out, '#', sizeof out);
  PD_BSON record;
  record.object_id_text(oid.as_class_pointer(), nm_from_pointer<NM_INTEGER_8_POINTER>(out));
  EXPECT_EQ(std::string(out), "000102030405060708090aff");
  EXPECT_EQ(out[25], '#');
  EXPECT_EQ(&PD_BSON::hex_digits()->value(), &PD_BSON::hex_digits()->value());
  EXPECT_EQ(PD_BSON::hex_digits()->value().total_count, 16);
}

TEST(ObjectId, AppendedIdIsTheGeneratedOne) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  document.start_document();
  const int32_t counter = PD_BSON_OID_T::oid_counter()->item;
  ASSERT_EQ(document.append_new_object_id(NM_UTILITIES::c_string_literal("_id")), 0);
  ASSERT_EQ(document.finish_document(), 0);
  const auto* bytes = static_cast<const uint8_t*>(document.buffer_pointer().c_pointer);
  // 4 length bytes, 07 "_id" 00, 12 id bytes, terminator.
  EXPECT_EQ(P_SRC_BSON_STATIC().document_size(document.as_class_pointer()), 22);
  // Five bytes take in the literal's own NUL, which checks the key's terminator too.
  EXPECT_EQ(std::memcmp(bytes + 4, "\x07_id", 5), 0);
  // The id starts at 4 + 5 = 9, and its counter word 8 bytes further on.
  EXPECT_EQ(big_endian_word(bytes + 9 + 8), static_cast<uint32_t>(counter));
  // A refused append still takes a counter value.
  EXPECT_EQ(document.append_new_object_id(NM_UTILITIES::c_string_literal("_id")), -1);
  EXPECT_EQ(PD_BSON_OID_T::oid_counter()->item, counter + 2);
  document.release_document();
}

}  // namespace
