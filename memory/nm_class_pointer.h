// Pointers to structures (NM_CLASS_POINTER<S>) and arrays of structures (NM_CLASS_ARRAY<S>),
// over a structure class S.
//
// They are the typed pointer and array of the memory model for elements that are whole
// structures. The element size is not a constant of the class: it is the C size of S, found
// once per structure class and kept in the process-wide `struct_size_cache`, and set in
// `element_size` by every creation. Reading an element yields a structure object laid over the
// element's memory, not a copy: `item_at` answers an S by value, a blank object of S given the
// element's address by S's `make_from_pointer`; it borrows that memory and frees nothing, and
// must not outlive it. No heap object is allocated for an element read.
//
// NM_CLASS_ARRAY<S> is NM_ARRAY over NM_CLASS_POINTER<S>: its ownership (an array made by
// `make` owns its zero-filled block and frees it once), copy and refusals are the arrays'.
#ifndef BRINDLE_MEMORY_NM_CLASS_POINTER_H
#define BRINDLE_MEMORY_NM_CLASS_POINTER_H

#include "memory/nm_class_skeleton.h"

#include <cstring>
#include <memory>
#include <string>

// The process-wide table of structure sizes by type id: NM_TYPE_REGISTRY::CAPACITY entries,
// all -1 when it is created on first use, kept for the run.
extern int32_t* nm_struct_size_table;
int32_t* nm_new_struct_size_table();
inline int32_t* struct_size_cache() {
  return nm_struct_size_table != nullptr ? nm_struct_size_table : nm_new_struct_size_table();
}

template <class S>
class NM_CLASS_POINTER : public NM_POINTER<S> {
 public:
  using value_type = S;

  int32_t element_type_id = 0;  // type id of S, the class of the objects element reads create

  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        "NM_CLASS_POINTER [" + S::own_type().name + "]", NM_TYPE_POINTER, &S::own_type(),
        {&nm_pointer_type<S>()}, [] { return std::unique_ptr<NM_ANY>(new NM_CLASS_POINTER()); });
    return type;
  }
  static std::string array_registry_name() { return "NM_CLASS_ARRAY [" + S::own_type().name + "]"; }
  const NM_TYPE& generating_type() const override { return static_type(); }

  // The C size of S, as set by the last creation.
  int32_t element_size() const override { return element_size_; }

  // The C p[i]: a structure object over the memory of element i, owning nothing. Writing a
  // field through it writes into that memory. i is not checked.
  S item_at(int32_t i) const {
    S element;
    element.make_from_pointer(address_of(i));
    return element;
  }
  // The C p[i] = v: copies element_size bytes from v's block (ensured first) into element i.
  void put_at(S& v, int32_t i) const {
    std::memcpy(address_of(i), v.ensured_c_pointer(), static_cast<size_t>(element_size_));
  }
  void put_at(S&& v, int32_t i) const { put_at(v, i); }
  void put_at(S* v, int32_t i) const { put_at(*nm_attached(v), i); }
  S item() const { return item_at(0); }
  void put(S& v) const { put_at(v, 0); }
  void put(S&& v) const { put_at(v, 0); }

  // The C p + i: a structure pointer at element i, also when called on an array; the extent
  // stays unknown or becomes (count - i) elements, unchecked.
  NM_CLASS_POINTER plus(int32_t i) const {
    NM_CLASS_POINTER result;
    result.element_type_id = element_type_id;
    result.element_size_ = element_size_;
    result.place_at_step(*this, i, element_size_);
    return result;
  }
  NM_CLASS_POINTER minus(int32_t i) const { return plus(nm_sub32(0, i)); }

 protected:
  void prepare_creation() override { set_element_info(); }

 private:
  void* address_of(int32_t i) const {
    return nm_offset(this->c_pointer, nm_mul32(i, element_size_));
  }

  // The element type and size: the size comes from struct_size_cache, filled on the first
  // creation over S from a blank instance of S (made by type id, so no C block is taken); every
  // later creation reads it there with one test before.
  void set_element_info() {
    int32_t id = resolved_id_;
    if (id == -1) [[unlikely]]
      id = resolve_element_size();
    element_type_id = id;
    element_size_ = nm_struct_size_table[id];
  }
  [[gnu::noinline]] static int32_t resolve_element_size() {
    const NM_TYPE& type = nm_type<S>();
    int32_t& known = struct_size_cache()[type.id];
    if (known == -1) known = nm_new_blank_as<NM_CLASS>(type.id)->c_struct_size();
    resolved_id_ = type.id;
    return type.id;
  }

  // S's type id once its size is in struct_size_cache; -1 before.
  static inline int32_t resolved_id_ = -1;
  int32_t element_size_ = 0;
};

template <class S>
using NM_CLASS_ARRAY = NM_ARRAY<NM_CLASS_POINTER<S>>;

#endif
