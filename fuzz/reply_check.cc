// Fuzz target: the checks of a reply's bytes (wire_reply_check.h), fed directly. The input is a
// request id (4 bytes, little-endian) and then the reply as the client would read it: its frame
// (header and prefix) is checked as the answer to that request, and when it is accepted the
// documents up to its length (or the input's end) are tiled. Both are compared with an
// independent reading of the rules, over blocks of exactly their size, so that a read past the
// bytes given is reported.
#include <cstdint>
#include <cstring>

#include "client/wire_reply_check.h"
#include "fuzz/fuzz_support.h"

namespace {

int32_t le32(const char* at) {
  int32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + wire_reply::FRAME_SIZE) return 0;
  const char* input = reinterpret_cast<const char*>(data);
  const int32_t request_id = le32(input);
  const char* reply = input + 4;
  const size_t available = size - 4;

  const EXACT_BLOCK frame(std::string_view(reply, wire_reply::FRAME_SIZE));
  const wire_reply::FRAME_VERDICT verdict = wire_reply::check_frame(frame.data(), request_id);
  const auto len = static_cast<uint32_t>(le32(reply));
  wire_reply::FRAME_VERDICT expected = wire_reply::FRAME_ACCEPTED;
  if (len < 36 || len > 64u * 1024 * 1024) {
    expected = wire_reply::FRAME_LENGTH_REFUSED;
  } else if (le32(reply + 8) != request_id || le32(reply + 12) != 1) {
    expected = wire_reply::FRAME_NOT_AN_ANSWER;
  }
  if (verdict != expected) __builtin_trap();
  if (verdict != wire_reply::FRAME_ACCEPTED) return 0;

  const size_t end = len < available ? len : available;
  const EXACT_BLOCK documents(
      std::string_view(reply + wire_reply::FRAME_SIZE, end - wire_reply::FRAME_SIZE));
  const auto n = static_cast<uint32_t>(documents.size());
  uint32_t rest = 0;
  const int32_t count = wire_reply::tiling_documents(documents.data(), n, &rest);

  // The same tiling, read independently: documents of at least 5 bytes, each ending inside.
  int32_t expected_count = 0;
  uint32_t at = 0;
  while (n - at >= 5) {
    const int32_t declared = le32(documents.data() + at);
    if (declared < 5 || static_cast<uint32_t>(declared) > n - at) break;
    at += static_cast<uint32_t>(declared);
    ++expected_count;
  }
  if (count != expected_count || rest != n - at) __builtin_trap();
  // What follows the tiled documents holds no document that fits.
  if (wire_reply::fitting_document_size(documents.data() + at, documents.data() + n) != 0)
    __builtin_trap();
  return 0;
}
