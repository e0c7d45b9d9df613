#include "memory/nm_utilities.h"

#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>

#include "memory/nm_memory.h"
#include "memory/nm_static.h"

namespace {

// Transparent hashing, so that a lookup by std::string_view builds no std::string.
struct TEXT_HASH {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// The process-wide C string literals, by content. Node-based: an entry's array keeps its
// address while the table grows.
using C_STRING_CACHE =
    std::unordered_map<std::string, NM_INTEGER_8_ARRAY, TEXT_HASH, std::equal_to<>>;

constexpr size_t INITIAL_CACHE_CAPACITY = 16;

NM_CELL_REF<C_STRING_CACHE> c_string_cache() {
  static constinit NM_CELL_ACCESSOR<C_STRING_CACHE> accessor;
  return accessor([] {
    C_STRING_CACHE cache;
    cache.reserve(INITIAL_CACHE_CAPACITY);
    return cache;
  });
}

// One row of the basic element types: the element type and its pointer and array classes
// (array_id -1 when no array class is made for it).
struct BASIC_ROW {
  const NM_TYPE* element;
  int32_t pointer_id;
  int32_t array_id;
};

template <class POINTER>
BASIC_ROW basic_row() {
  return {POINTER::static_type().element, POINTER::static_type().id,
          NM_ARRAY<POINTER>::static_type().id};
}

// The fourteen basic rows in their order of comparison.
const std::vector<BASIC_ROW>& basic_rows() {
  static constinit NM_ONCE<std::vector<BASIC_ROW>> rows;
  return *rows.get([] {
    return new std::vector<BASIC_ROW>{
        {&nm_any_type(), NM_VOID_POINTER::static_type().id, -1},
        basic_row<NM_INTEGER_8_POINTER>(),
        basic_row<NM_INTEGER_16_POINTER>(),
        basic_row<NM_INTEGER_32_POINTER>(),
        basic_row<NM_INTEGER_64_POINTER>(),
        basic_row<NM_NATURAL_8_POINTER>(),
        basic_row<NM_NATURAL_16_POINTER>(),
        basic_row<NM_NATURAL_32_POINTER>(),
        basic_row<NM_NATURAL_64_POINTER>(),
        basic_row<NM_REAL_32_POINTER>(),
        basic_row<NM_REAL_64_POINTER>(),
        basic_row<NM_REAL_96_POINTER>(),
        basic_row<NM_ROUTINE_POINTER>(),
        basic_row<NM_VA_LIST_POINTER>(),
    };
  });
}

int32_t composite_id(const char* prefix, const NM_TYPE& inner) {
  std::string name(prefix);
  name += inner.name;
  name += ']';
  return NM_TYPE_REGISTRY::instance().type_id_by_name(name);
}

}  // namespace

NM_INTEGER_8_ARRAY NM_UTILITIES::new_c_string(std::string_view text) {
  NM_INTEGER_8_ARRAY result;
  result.make({static_cast<int32_t>(text.size()) + 1});
  // The allocating creation does not check calloc; a C string must not be written through null.
  if (result.c_pointer == nullptr) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(result.c_pointer, text.data(), text.size());
  return result;
}

const NM_INTEGER_8_ARRAY& NM_UTILITIES::c_string_literal(std::string_view text) {
  C_STRING_CACHE& cache = c_string_cache()->value();
  if (auto found = cache.find(text); found != cache.end()) return found->second;
  return cache.emplace(std::string(text), new_c_string(text)).first->second;
}

std::string NM_UTILITIES::string_from_c_pointer(const NM_POINTER_BASE* p) {
  const void* start = nm_attached(p)->c_pointer;
  nm_check(start != nullptr);
  return std::string(static_cast<const char*>(start));
}

int32_t NM_UTILITIES::effective_type_id(bool is_pointer, const NM_TYPE& element_type) {
  for (const BASIC_ROW& row : basic_rows()) {
    if (row.element == &element_type) {
      if (is_pointer) return row.pointer_id;
      if (row.array_id >= 0) return row.array_id;
      break;  // void: no array class
    }
  }
  // Arrays before pointers: every array type is also a pointer type.
  if (element_type.has(NM_TYPE_ARRAY)) {
    return composite_id(is_pointer ? "NM_ARRAY_POINTER [" : "NM_ARRAY_ARRAY [",
                        *nm_attached(element_type.element));
  }
  if (element_type.has(NM_TYPE_POINTER)) {
    return composite_id(is_pointer ? "NM_POINTER_POINTER [" : "NM_POINTER_ARRAY [",
                        *nm_attached(element_type.element));
  }
  if (element_type.has(NM_TYPE_STRUCTURE)) {
    return composite_id(is_pointer ? "NM_CLASS_POINTER [" : "NM_CLASS_ARRAY [", element_type);
  }
  nm_raise("effective_type_id: " + element_type.name);
}
