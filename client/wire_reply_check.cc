// The checks of a reply's bytes.
#include "client/wire_reply_check.h"

namespace wire_reply {

namespace {

int32_t le32(const void* at, uint32_t offset) {
  return nm_read_le<int32_t>(at, static_cast<int32_t>(offset));
}

}  // namespace

FRAME_VERDICT check_frame(const void* frame, int32_t request_id) {
  // Held unsigned so that a negative length, such as -1 read as 4294967295, fails the upper bound
  // below.
  const auto len = static_cast<uint32_t>(le32(frame, 0));
  if (len < MIN_LENGTH || len > MAX_LENGTH) return FRAME_LENGTH_REFUSED;
  if (le32(frame, 8) != request_id || le32(frame, 12) != OP_REPLY) return FRAME_NOT_AN_ANSWER;
  return FRAME_ACCEPTED;
}

int32_t tiling_documents(const void* documents, uint32_t length, uint32_t* rest) {
  const auto* at = static_cast<const unsigned char*>(documents);
  const unsigned char* const end = at + length;
  int32_t count = 0;
  // A nonzero size is at least 5 and at most the bytes left, so the walk ends and never passes
  // `end`: 12 bytes holding a 5-byte document, then one declaring 9, give count 1 and rest 7.
  for (int32_t size; (size = fitting_document_size(at, end)) != 0; at += size) ++count;
  if (rest != nullptr) *rest = static_cast<uint32_t>(end - at);
  return count;
}

}  // namespace wire_reply
