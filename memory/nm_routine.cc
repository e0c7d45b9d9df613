#include "nm_routine.h"

const NM_TYPE& NM_ROUTINE::static_type() {
  static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
      "NM_ROUTINE", NM_TYPE_POINTER, &nm_any_type(), {},
      [] { return std::unique_ptr<NM_ANY>(new NM_ROUTINE()); });
  return type;
}

// Both creations leave byte_count 0 or copy it: no operation of a function pointer reads it.
void NM_ROUTINE::creation_from_pointer(void* p) {
  c_pointer = p;
  byte_count = 0;
}

void NM_ROUTINE::creation_from_other(const NM_POINTER_BASE& other) {
  byte_count = other.is_array() && other.byte_count != UNKNOWN_EXTENT
                   ? nm_mul32(other.array_total_count(), other.element_size())
                   : other.byte_count;
  c_pointer = other.c_pointer;
}
