/*
 * Carries the pointer family's casts, comparisons and distances, plus a list of memory blocks to
 * free later. is_equal goes through the virtual same_memory, which compares addresses here;
 * nm_array_same_memory falls back to comparing contents. A block belongs to the list from keep on,
 * may move to another list through take_all, and ends in release.
 */
#include "memory/nm_pointer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "memory/nm_array.h"

void NM_POINTER_BASE::creation_from_pointer_and_dimensions(void*, NM_DIMENSIONS) {
  nm_check_failed();
}

void NM_POINTER_BASE::creation_from_other(const NM_POINTER_BASE& other) {
  // The marker is copied as it stands: multiplied by an element size of 4 it would wrap to -4.
  if (other.byte_count == UNKNOWN_EXTENT) {
    byte_count = UNKNOWN_EXTENT;
  } else if (other.is_array()) {
    // A cast of an array covers the whole array, whatever the target's element type; for a
    // multi-dimension array (whose byte_count counts its rows) this is its whole block.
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
  // For object element types the test has a direction: a.is_equal(&b) needs b's element type to
  // conform to a's.
  if (!element_type().has(NM_TYPE_VALUE_ELEMENT) &&
      !other->element_type().conforms_to(element_type())) {
    return false;
  }
  return same_memory(*other);
}

int32_t NM_POINTER_BASE::difference(const NM_POINTER_BASE* other) const {
  nm_attached(other);
  // Unsigned subtraction read as signed: 8 bytes below `other` with 4-byte elements gives -8 / 4 =
  // -2.
  int32_t bytes = static_cast<int32_t>(reinterpret_cast<uintptr_t>(c_pointer) -
                                       reinterpret_cast<uintptr_t>(other->c_pointer));
  return bytes / element_size();
}

bool nm_array_same_memory(const NM_POINTER_BASE& array, const NM_POINTER_BASE& other) {
  if (other.c_pointer == array.c_pointer) return true;
  if (!other.is_array() || !other.element_type().conforms_to(array.element_type())) return false;
  int32_t total_count = array.array_total_count();
  if (other.array_total_count() != total_count) return false;
  // Contents of unknown extent cannot be compared.
  if (total_count == NM_POINTER_BASE::UNKNOWN_EXTENT) return false;
  if (array.c_pointer == nullptr || other.c_pointer == nullptr) return false;
  // Bytes decide, not values, so 0.0 and -0.0 differ.
  return std::memcmp(
             array.c_pointer, other.c_pointer,
             static_cast<size_t>(total_count) * static_cast<size_t>(array.element_size())) == 0;
}

struct NM_GIVEN_UP_BLOCKS::NODE {
  void* block;
  NODE* next;
};

void NM_GIVEN_UP_BLOCKS::keep(void* block) {
  if (block != nullptr) first_ = new NODE{block, first_};
}

void NM_GIVEN_UP_BLOCKS::take_all(NM_GIVEN_UP_BLOCKS& other) {
  while (other.first_ != nullptr) {
    // Relinks the existing node, so nothing is allocated and `other` ends empty.
    NODE* node = std::exchange(other.first_, other.first_->next);
    node->next = first_;
    first_ = node;
  }
}

void NM_GIVEN_UP_BLOCKS::release() {
  while (first_ != nullptr) {
    NODE* node = std::exchange(first_, first_->next);
    // Needs a block from malloc's family, kept only once.
    std::free(node->block);
    delete node;
  }
}
