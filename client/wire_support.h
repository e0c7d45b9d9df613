// Internal to client/: included only by the client's wire units (messages, cursors, commands,
// inserts).
//
// Helpers shared by the wire side of the client (messages, cursors, commands, inserts): the
// shared read-only empty document, and the one-call forms of the BSON and network units' routines.
#ifndef BRINDLE_CLIENT_WIRE_SUPPORT_H
#define BRINDLE_CLIENT_WIRE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "memory/nm_array.h"
#include "memory/nm_bytes.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"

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

#endif
