#include "memory/nm_class.h"

#include <cstdlib>
#include <cstring>
#include <utility>

const NM_TYPE& NM_CLASS::static_type() {
  static const NM_TYPE& type =
      NM_TYPE_REGISTRY::instance().add("NM_CLASS", NM_TYPE_STRUCTURE, nullptr, {}, nullptr);
  return type;
}

void NM_CLASS::make_from_pointer(void* p) {
  lie_over(p);
  if (field_mirrors() != nullptr) place_mirrors_over_block();
}

void NM_CLASS::lie_over_slowly(void* p) {
  if (is_allocated_memory) give_up_block();
  internal_c_pointer = p;
  follow_block();
}

void NM_CLASS::follow_block() {
  for (NM_VIEW_BASE* view = views_; view != nullptr; view = view->next_view_) {
    view->place_over(internal_c_pointer);
  }
}

void NM_CLASS::give_up_block() {
  given_up_.keep(internal_c_pointer);
  is_allocated_memory = false;
}

void NM_CLASS::ensure_c_memory() {
  if (internal_c_pointer != nullptr) return;
  internal_c_pointer = std::calloc(1, static_cast<size_t>(c_struct_size()));
  // Set even when calloc fails; the address then stays null, so the next call tries again.
  is_allocated_memory = true;
  follow_block();
  // After a failed calloc there is no block to write the mirrors into.
  if (internal_c_pointer != nullptr && field_mirrors() != nullptr) write_mirrors_into_new_block();
}

bool NM_CLASS::struct_is_equal(NM_CLASS* other) const {
  const void* theirs = nm_attached(other)->ensured_c_pointer();
  return std::memcmp(internal_c_pointer, theirs, static_cast<size_t>(c_struct_size())) == 0;
}

void NM_CLASS::struct_copy(NM_CLASS* other) {
  if (other == nullptr) {
    // The new block is taken before the missing other is noticed.
    take_new_block(c_struct_size());
    nm_void_target();
  }
  // A copy of itself copies the bytes it held before.
  const void* source = other == this ? internal_c_pointer : other->ensured_c_pointer();
  // When other is this object, source is its old block, still readable because take_new_block does
  // not free it.
  take_copy_of(source, c_struct_size());
}

std::unique_ptr<NM_POINTER_BASE> NM_CLASS::as_class_pointer() {
  int32_t id = NM_UTILITIES::effective_type_id(true, generating_type());
  std::unique_ptr<NM_POINTER_BASE> pointer = nm_new_blank_as<NM_POINTER_BASE>(id);
  pointer->make_from_pointer(ensured_c_pointer());
  return pointer;
}

// Leaves the views on the freed address, so the caller must run follow_block afterwards.
void NM_CLASS::release_block() {
  std::free(internal_c_pointer);
  is_allocated_memory = false;
  internal_c_pointer = nullptr;
}

void NM_CLASS::take_new_block(int32_t size) {
  if (is_allocated_memory) give_up_block();
  internal_c_pointer = std::malloc(static_cast<size_t>(size));
  is_allocated_memory = true;
  follow_block();
}

void NM_CLASS::write_bytes_of(const void* source, int32_t size) {
  if (source != nullptr) {
    std::memmove(internal_c_pointer, source, static_cast<size_t>(size));
  } else {
    std::memset(internal_c_pointer, 0, static_cast<size_t>(size));
  }
}

void NM_CLASS::let_go_of_owned_block(bool keep) {
  if (keep) give_up_block();
  is_allocated_memory = false;
  internal_c_pointer = nullptr;
  follow_block();
}

void NM_CLASS::take_copy_of(const void* source, int32_t size) {
  take_new_block(size);
  if (internal_c_pointer == nullptr) return;
  if (source != nullptr) {
    std::memcpy(internal_c_pointer, source, static_cast<size_t>(size));
  } else {
    std::memset(internal_c_pointer, 0, static_cast<size_t>(size));
  }
}
