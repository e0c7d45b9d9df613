// The checks of a reply's bytes, apart from any socket: whether the frame read first (header
// and prefix) may be taken as the answer to a request, and whether a document lies wholly
// inside its reply. The cursor reads a reply through these and nothing else decides; they read
// only the bytes they are given, so a fuzz target can feed them bytes directly.
#ifndef BRINDLE_CLIENT_WIRE_REPLY_CHECK_H
#define BRINDLE_CLIENT_WIRE_REPLY_CHECK_H

#include <cstdint>

#include "memory/nm_bytes.h"

namespace wire_reply {

// The 36 bytes read before a reply's documents: header (16) and prefix (20).
constexpr uint32_t FRAME_SIZE = 36;
// Reply lengths outside [MIN_LENGTH, MAX_LENGTH] are refused unread.
constexpr uint32_t MIN_LENGTH = FRAME_SIZE;
constexpr uint32_t MAX_LENGTH = 67108864;  // 64 MiB
// The opcode of a reply.
constexpr int32_t OP_REPLY = 1;
// The smallest document: its length prefix and terminator.
constexpr int32_t SMALLEST_DOCUMENT = 5;

// What check_frame finds.
enum FRAME_VERDICT : int32_t {
  FRAME_ACCEPTED = 0,
  FRAME_LENGTH_REFUSED = 1,  // len outside MIN_LENGTH..MAX_LENGTH
  FRAME_NOT_AN_ANSWER = 2,   // response_to is not the request's id, or op is not OP_REPLY
};

// Checks the FRAME_SIZE bytes at `frame` (a reply's header and prefix, little-endian) as the
// answer to the request whose id is `request_id`: the length first, then response_to and op.
FRAME_VERDICT check_frame(const void* frame, int32_t request_id);

// The declared size of the document at `at` when it lies wholly inside the reply whose bytes
// end at `end` (at <= end): at least SMALLEST_DOCUMENT bytes, its last byte before `end`. 0 when
// it does not (too few bytes left for a document, a declared size below 5, or one running past
// the end).
inline int32_t fitting_document_size(const void* at, const void* end) {
  const uint32_t left =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(at));
  if (left < static_cast<uint32_t>(SMALLEST_DOCUMENT)) return 0;
  const int32_t size = nm_read_le<int32_t>(at);
  if (size < SMALLEST_DOCUMENT || static_cast<uint32_t>(size) > left) return 0;
  return size;
}

// The number of documents that tile the `length` bytes at `documents` from their start, each
// lying wholly inside; the walk of a reply hands out exactly these. `*rest` (when not null) is
// told how many bytes follow the last of them.
int32_t tiling_documents(const void* documents, uint32_t length, uint32_t* rest);

}  // namespace wire_reply

#endif
