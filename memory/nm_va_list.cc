#include "memory/nm_va_list.h"

#include <cstdlib>
#include <new>
#include <unordered_map>

const NM_TYPE& NM_VA_LIST::static_type() {
  static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
      "NM_VA_LIST", 0, nullptr, {}, [] { return std::unique_ptr<NM_ANY>(new NM_VA_LIST()); });
  return type;
}

void NM_VA_LIST::make_from_arguments(const NM_TUPLE& arguments, const NM_ROUTINE_OBJECT& routine) {
  const NM_TUPLE_TYPE* fixed = routine.variadic_fixed_type();
  nm_check(fixed != nullptr);
  // With two fixed arguments the first variadic index is 3; a call without variadic arguments
  // leaves it past the end of the tuple.
  const int32_t first = fixed->count() + 1;
  if (first <= arguments.count() && arguments.kind(first) == NM_ITEM_KIND::REFERENCE) {
    if (auto* received = dynamic_cast<NM_VA_LIST*>(arguments.reference(first))) {
      *this = *received;
      return;
    }
  }
  args = &arguments;
  va_start_index = first;
  index = first;
}

namespace {

// The images that C slots hold, by slot address, for the lifetime rule of nm_va_list.h; kept for
// the run.
std::unordered_map<const void*, std::shared_ptr<void>>& stored_images() {
  static auto* images = new std::unordered_map<const void*, std::shared_ptr<void>>();
  return *images;
}

}  // namespace

void NM_VA_LIST::make_from_pointer(void* p) {
  indirect_c_pointer = p;
  std::memcpy(&direct_c_pointer, p, sizeof direct_c_pointer);
  // A slot that holds an image shares it with the list read from it, so that storing the list
  // into another slot keeps the image alive there too.
  auto& images = stored_images();
  if (!images.empty()) {
    if (auto found = images.find(p); found != images.end()) image_ = found->second;
  }
}

namespace {

// The image size of variadic argument i of `args`.
int32_t image_size(const NM_TUPLE& args, int32_t i) {
  using K = NM_ITEM_KIND;
  switch (args.kind(i)) {
    case K::NATURAL_8:
    case K::INTEGER_8:
      return 1;
    case K::NATURAL_16:
    case K::INTEGER_16:
      return 2;
    case K::NATURAL_32:
    case K::INTEGER_32:
    case K::REAL_32:
      return 4;
    case K::NATURAL_64:
    case K::INTEGER_64:
    case K::REAL_64:
      return 8;
    case K::REAL_96:
      return REAL_96::SIZE;
    case K::BOOLEAN:
    case K::CHARACTER_8:
    case K::CHARACTER_32:
    case K::POINTER:
      nm_raise("Unmatched inspect value.");
    case K::REFERENCE:
      if (dynamic_cast<const NM_POINTER_BASE*>(args.reference(i)) != nullptr) return 4;
      nm_raise("NM_VA_LIST.byte_offset");
  }
  nm_check_failed();
}

// Runs `compute` once for a kept result: later calls answer the kept value or raise the kept
// failure again.
template <class COMPUTE>
void compute_once(bool made, std::exception_ptr& failure, COMPUTE&& compute) {
  // Tested before `made`, which stays false after a failure.
  if (failure) std::rethrow_exception(failure);
  if (made) return;
  try {
    compute();
  } catch (...) {
    failure = std::current_exception();
    throw;
  }
}

}  // namespace

const std::vector<int32_t>& NM_VA_LIST::byte_offset() const {
  compute_once(offsets_.has_value(), offsets_failure_, [&] {
    nm_check(args != nullptr);
    const int32_t n = args->count();
    // An INTEGER_32, a REAL_64 and a pointer give 0, 4, 12, 16.
    std::vector<int32_t> offsets(1, 0);
    for (int32_t i = va_start_index; i <= n; ++i) {
      offsets.push_back(offsets.back() + image_size(*args, i));
    }
    offsets_ = std::move(offsets);
  });
  return *offsets_;
}

void* NM_VA_LIST::va_list() const {
  compute_once(image_made_, image_failure_, [&] {
    nm_check(args != nullptr);
    const std::vector<int32_t>& offsets = byte_offset();
    const int32_t size = offsets.back();
    // Without variadic arguments the offsets are just {0}, nothing is allocated and the image
    // stays null.
    if (size >= 1) {
      std::shared_ptr<void> image(std::malloc(static_cast<size_t>(size)), std::free);
      if (image == nullptr) throw std::bad_alloc();
      auto* bytes = static_cast<unsigned char*>(image.get());
      for (int32_t i = va_start_index; i <= args->count(); ++i) {
        unsigned char* at = bytes + offsets[static_cast<size_t>(i - va_start_index)];
        if (args->kind(i) == NM_ITEM_KIND::REFERENCE) {
          auto* pointer = dynamic_cast<const NM_POINTER_BASE*>(args->reference(i));
          if (pointer == nullptr) nm_raise("NM_VA_LIST.va_list");
          // Copies the address held, not the memory behind it, which must stay valid while C reads
          // the image.
          std::memcpy(at, &pointer->c_pointer, sizeof pointer->c_pointer);
        } else {
          // Basic values sit in their own width at the start of the item's storage.
          std::memcpy(at, args->value_address(i), static_cast<size_t>(image_size(*args, i)));
        }
      }
      // Published only once filled; a throw in the loop frees the block through its shared_ptr.
      image_ = std::move(image);
    }
    // A separate flag, because a null image_ is also a valid result.
    image_made_ = true;
  });
  return image_.get();
}

void* NM_VA_LIST::argument_pointer() const {
  if (args == nullptr) return direct_c_pointer;
  void* image = va_list();
  if (image == nullptr) return nullptr;
  return nm_offset(image, byte_offset()[static_cast<size_t>(index - va_start_index)]);
}

void NM_VA_LIST::store_into(void* slot) const {
  // Must come before the test of image_, since this call may create the image.
  void* argument = argument_pointer();
  std::memcpy(slot, &argument, sizeof argument);
  auto& images = stored_images();
  if (image_ != nullptr) {
    images[slot] = image_;
  } else if (!images.empty()) {
    // This list has no image, so the slot gives up its hold on an earlier one.
    images.erase(slot);
  }
}
