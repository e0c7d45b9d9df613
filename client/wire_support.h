// Helpers shared by the wire side of the client (messages, cursors, commands, inserts): kept C
// texts for the keys and messages these paths use on every call, the shared read-only empty
// document, and the one-call forms of the BSON and network units' routines.
#ifndef BRINDLE_CLIENT_WIRE_SUPPORT_H
#define BRINDLE_CLIENT_WIRE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bson/bson_fields.h"
#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "memory/nm_array.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"

// The C copy of a literal, looked up in the literal cache on the first call of a site and kept
// for the run:  const NM_INTEGER_8_ARRAY& ok = WIRE_LITERAL("ok");
#define WIRE_LITERAL(text)                                                                     \
  ([]() -> const NM_INTEGER_8_ARRAY& {                                                         \
    static constinit NM_ONCE<const NM_INTEGER_8_ARRAY> kept_;                                  \
    return *kept_.get([] { return &NM_UTILITIES::c_string_literal(std::string_view(text)); }); \
  }())

// The shared empty document record (buffer: the 5-byte empty-document literal, finished), made
// on first use and kept for the run; never written after it is made, never released. A query or
// field selector that is left null points here.
struct WIRE_EMPTY_DOCUMENT {
  PD_BSON record;                     // owns its 156-byte block for the run
  NM_CLASS_POINTER<PD_BSON> pointer;  // over that block
};
inline const NM_CLASS_POINTER<PD_BSON>& wire_empty_document() {
  static constinit NM_ONCE<const WIRE_EMPTY_DOCUMENT> kept;
  return kept
      .get([] {
        auto* empty = new WIRE_EMPTY_DOCUMENT();
        empty->pointer = empty->record.make_empty_document();
        return empty;
      })
      ->pointer;
}

// Checked allocation and release through the library's hooks.
inline NM_VOID_POINTER wire_alloc(int32_t size) { return P_SRC_BSON_STATIC().alloc_or_fail(size); }
inline void wire_free(const NM_POINTER_BASE& p) { P_SRC_BSON_STATIC().free_via_hook(p); }

// A char pointer at `address` + `offset` of unknown extent, for writing a body or reading a
// record's bytes in place.
inline NM_INTEGER_8_POINTER wire_bytes_at(const void* address, int32_t offset, int32_t count) {
  return bson_bytes_at(nm_offset(address, offset), count);
}

#endif
