// Fuzz target: replies from a server, read by a cursor and walked with advance to the end.
//
// The input is what the server sends on the connection (served_connection.h), replies one after
// another: the first answers the cursor's query, the next ones its get more requests, each read
// by receive_reply into a block of exactly its length. A reply naming a server cursor makes the
// walk ask for more; closing the cursor then kills it. Every document advance hands out is
// checked to lie inside its reply, walked with every reader (document_walk.h) and printed, as
// the demo prints the listing. The cursor's limit is the input's length modulo 3 (0: none), so
// that the limit rules of get more are reached too.
#include <cstdint>
#include <cstring>

#include "bson/pd_bson.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_header.h"
#include "client/pd_mongo_reply.h"
#include "fuzz/document_walk.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/served_connection.h"

using namespace fuzz_walk;
using fuzz_served::SERVED_CONNECTION;

namespace {

const bool output_discarded = discard_standard_output();

// The document the cursor shows, checked to lie inside the reply it holds, walked and printed.
void read_current(PD_MONGO_CURSOR& cursor) {
  const char* reply = static_cast<const char*>(cursor.reply().c_pointer);
  if (reply == nullptr) __builtin_trap();
  const char* reply_end = reply + PD_MONGO_HEADER::len_at(reply);
  PD_BSON& current = cursor.current2();
  char* document = static_cast<char*>(current.buffer_pointer().c_pointer);
  if (document < reply + PD_MONGO_REPLY::OBJS_OFFSET || reply_end - document < 5) __builtin_trap();
  int32_t size;
  std::memcpy(&size, document, sizeof size);
  if (size < 5 || size > reply_end - document || current.finished() != 1) __builtin_trap();

  set_walked_bytes(document, static_cast<size_t>(size));
  walk(nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(document, size), nullptr, true);
  current.print_document();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SERVED_CONNECTION conn(fuzz_bytes(data, size));
  if (!conn.ready()) return 0;
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  cursor.cursor_struct_init(conn.pointer(), NM_UTILITIES::c_string_literal("tutorial.people"));
  cursor.set_limit(static_cast<int32_t>(size % 3));
  // Each step hands out a document of at least 5 bytes or reads a reply of at least 36, so
  // the walk ends within the input; the bound only guards against a walk that would not.
  for (size_t steps = 0; cursor.advance() == 0; ++steps) {
    if (steps > size) __builtin_trap();
    read_current(cursor);
  }
  cursor.close_cursor();
  if (!cursor.reply().is_null() || !cursor.ns().is_null()) __builtin_trap();

  std::fflush(stdout);
  return 0;
}
