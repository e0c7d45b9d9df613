// Documents built by the builder, decoded by python3-bson (an implementation we did not
// write): every element comes back with its key, type and value, and re-encoding the decoded
// document gives back the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_class_pointer.h"

namespace {

NM_INTEGER_8_ARRAY text(const std::string& s) { return NM_UTILITIES::new_c_string(s); }

// The checker's output for the finished document.
std::string decoded_by_python(PD_BSON& document) {
  // mkstemp overwrites the six X in place, so this must be a writable array; afterwards it holds
  // the real file name that the command and unlink use.
  char path[] = "/tmp/brindle_bson_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  // The count to write comes from the document itself. A write of fewer bytes than that is treated
  // as a failure.
  const int32_t size = P_SRC_BSON_STATIC().document_size(document.as_class_pointer());
  const bool written =
      write(fd, document.buffer_pointer().c_pointer, static_cast<size_t>(size)) == size;
  close(fd);
  // A failed write does not stop the run: the message stays in front of whatever the checker
  // prints, so the caller's exact comparison still fails.
  std::string output = written ? "" : "write failed";
  const std::string command =
      std::string(BSON_DECODE_PYTHON) + " " + BSON_DECODE_CHECK + " " + path;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    // Chunks are appended by byte count, not as C strings, so a zero byte in the output would not
    // cut it short.
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
  }
  unlink(path);
  return output;
}

// Gives two lowercase digits per byte, high half first: 0x5F becomes "5f". A count of 0 gives an
// empty string.
std::string hex_of(const void* bytes, int32_t count) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int32_t k = 0; k < count; ++k) {
    // The byte must be unsigned: as a signed char, 0x80 and above would shift to a negative index
    // into digits.
    const auto b = static_cast<const uint8_t*>(bytes)[k];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(PythonDecode, DemoPerson) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  document.start_document();
  ASSERT_EQ(document.append_new_object_id(text("_id")), 0);
  ASSERT_EQ(document.append_string_element(text("name"), text("Ann Example")), 0);
  ASSERT_EQ(document.append_int32_element(text("age"), 31), 0);
  ASSERT_EQ(document.finish_document(), 0);
  // The id's bytes follow the length (4), the type byte and "_id\0" (4).
  const std::string id =
      hex_of(static_cast<const char*>(document.buffer_pointer().c_pointer) + 9, 12);
  // The expected id is taken from the buffer because its value is not known beforehand. The
  // elements must come back in the order they were appended.
  EXPECT_EQ(decoded_by_python(document),
            "_id\tObjectId\t" + id + "\nname\tstr\tAnn Example\nage\tint\t31\nroundtrip ok\n");
  document.release_document();
}

TEST(PythonDecode, EmptyAndEdgeValues) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  document.start_document();
  ASSERT_EQ(document.append_string_element(text("empty"), text("")), 0);
  // Lengths must count bytes, not characters: the key is 5 bytes for 3 characters, the value 3 + 1
  // + 4 = 8 bytes for 3.
  ASSERT_EQ(document.append_string_element(text("\xC3\xA9t\xC3\xA9"),
                                           text("\xE2\x82\xAC \xF0\x9F\x98\x80")),
            0);
  ASSERT_EQ(document.append_int32_element(text("min"), INT32_MIN), 0);
  ASSERT_EQ(document.append_int32_element(text("max"), INT32_MAX), 0);
  ASSERT_EQ(document.finish_document(), 0);
  EXPECT_EQ(decoded_by_python(document),
            "empty\tstr\t\n\xC3\xA9t\xC3\xA9\tstr\t\xE2\x82\xAC \xF0\x9F\x98\x80\n"
            "min\tint\t-2147483648\nmax\tint\t2147483647\nroundtrip ok\n");
  document.release_document();
}

TEST(PythonDecode, LargeDocumentGrownManyTimes) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  document.start_document();
  std::string expected;
  int32_t growths = 0;
  int32_t capacity = document.capacity();
  for (int k = 0; k < 3000; ++k) {
    const std::string key = "k" + std::to_string(k);
    if (k % 3 == 0) {
      // Lengths run from 0 to 96, so empty strings occur among long ones: k = 3 gives "ddd", k =
      // 291 gives "".
      const std::string value(static_cast<size_t>(k % 97), static_cast<char>('a' + k % 26));
      ASSERT_EQ(document.append_string_element(text(key), text(value)), 0);
      expected += key + "\tstr\t" + value + "\n";
    } else {
      // Covers both signs without overflow: k = 1 gives -992081, k = 2999 gives 22749081.
      ASSERT_EQ(document.append_int32_element(text(key), k * 7919 - 1000000), 0);
      expected += key + "\tint\t" + std::to_string(k * 7919 - 1000000) + "\n";
    }
    // Compared once per append, so several enlargements inside one append would count as one.
    if (document.capacity() != capacity) {
      ++growths;
      capacity = document.capacity();
    }
  }
  ASSERT_EQ(document.finish_document(), 0);
  // Without this check, a large enough first buffer would let the test pass with no growth at all.
  EXPECT_GE(growths, 5);
  EXPECT_EQ(decoded_by_python(document), expected + "roundtrip ok\n");
  document.release_document();
}

}  // namespace
