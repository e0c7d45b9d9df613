#include "nm_pointer.h"

void NM_POINTER_BASE::make_from_pointer(void* p) {
  prepare_creation();
  creation_from_pointer(p);
}

void NM_POINTER_BASE::make_from_pointer_and_count(void* p, int32_t n) {
  prepare_creation();
  creation_from_pointer_and_count(p, n);
}

void NM_POINTER_BASE::make_from_other(const NM_POINTER_BASE* other) {
  prepare_creation();
  creation_from_other(*nm_attached(other));
}

void NM_POINTER_BASE::make_null() {
  prepare_creation();
  c_pointer = nullptr;
  byte_count = UNKNOWN_EXTENT;
}

void NM_POINTER_BASE::creation_from_pointer(void* p) {
  c_pointer = p;
  byte_count = UNKNOWN_EXTENT;
}

void NM_POINTER_BASE::creation_from_pointer_and_count(void* p, int32_t n) {
  c_pointer = p;
  byte_count = nm_mul32(n, element_size());
}

void NM_POINTER_BASE::creation_from_other(const NM_POINTER_BASE& other) {
  if (other.byte_count == UNKNOWN_EXTENT) {
    byte_count = UNKNOWN_EXTENT;
  } else if (other.is_array() && other.element_type().conforms_to(element_type())) {
    // A cast of an array covers the whole array; for a multi-dimension array, its whole block.
    byte_count = nm_mul32(other.array_total_count(), other.element_size());
  } else {
    byte_count = other.byte_count;
  }
  c_pointer = other.c_pointer;
}

bool NM_POINTER_BASE::is_same_memory(const NM_POINTER_BASE* other) const {
  return same_memory(*nm_attached(other));
}

bool NM_POINTER_BASE::same_memory(const NM_POINTER_BASE& other) const {
  return c_pointer == other.c_pointer;
}

bool NM_POINTER_BASE::is_equal(const NM_POINTER_BASE* other) const {
  if (other == nullptr) return false;
  if (!element_type().has(NM_TYPE_VALUE_ELEMENT) &&
      !other->element_type().conforms_to(element_type())) {
    return false;
  }
  return same_memory(*other);
}

int32_t NM_POINTER_BASE::difference(const NM_POINTER_BASE* other) const {
  nm_attached(other);
  int32_t bytes = static_cast<int32_t>(reinterpret_cast<uintptr_t>(c_pointer) -
                                       reinterpret_cast<uintptr_t>(other->c_pointer));
  return bytes / element_size();
}
