/*
 * Holds what multi-dimension arrays need regardless of element type: the shared element table and
 * the shape check made before a block is allocated or viewed.
 */
#include "memory/nm_array_array.h"

#include <limits>
#include <memory>

#include "memory/nm_static.h"

NM_INTEGER_32_ARRAY& NM_ARRAY_ARRAY_SUPPORT::element_info_cache() {
  static constinit NM_ONCE<NM_INTEGER_32_ARRAY> cache;
  return *cache.get([] {
    auto table = std::make_unique<NM_INTEGER_32_ARRAY>();
    table->make({NM_TYPE_REGISTRY::CAPACITY});
    // `make` leaves zeros, which set_element_info would take for a known type id.
    for (int32_t k = 0; k < table->total_count; ++k) table->put_at(-1, k);
    return table.release();
  });
}

int32_t NM_ARRAY_ARRAY_SUPPORT::checked_total_count(NM_DIMENSIONS dims) {
  nm_check(!dims.empty());
  bool empty = false;
  for (int32_t dimension : dims) {
    nm_check(dimension >= 0);
    empty = empty || dimension == 0;
  }
  // Settled before multiplying: {65536, 65536, 0} is a valid empty shape, though its partial
  // product exceeds 32 bits.
  if (empty) return 0;
  int64_t total = 1;
  for (int32_t dimension : dims) {
    total *= dimension;
    // Checked at every factor, so the next 64-bit multiplication cannot overflow.
    nm_check(total <= std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(total);
}

void NM_ARRAY_ARRAY_SUPPORT::refuse() { nm_raise("Not possible for multi-dimension arrays."); }
