// The skeleton that all structure classes share (NM_CLASS_SKELETON), over their base NM_CLASS
// (nm_class_base.h, which says how structure objects own, borrow and assign their blocks).
// Structure class headers include nm_class.h, which adds the companions each structure class
// registers (nm_class_pointer.h, nm_pointer_pointer.h).
//
// A structure class S derives from NM_CLASS_SKELETON<S> and supplies, as class constants:
//   NAME         its registry name, the class name ("PD_BSON")
//   C_SIZE       its C size in bytes
//   C_ALIGNMENT  its C alignment (1 for a packed layout)
//   IS_UNION     true for a C union
// and, when its C type is named, its field lookup table:
//   C_TAG        the C type as the lookup messages spell it ("struct __anonstruct_mongo_header_14")
//   FIELDS       its NM_FIELD_OFFSET entries in declaration order
// Its embedded array and structure fields are views: an NM_VIEW member per field, made on first
// use by `array_view` or `structure_view`.
#ifndef BRINDLE_MEMORY_NM_CLASS_SKELETON_H
#define BRINDLE_MEMORY_NM_CLASS_SKELETON_H

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "memory/nm_class_base.h"

template <class S>
class NM_CLASS_POINTER;
template <class G>
class NM_POINTER_POINTER;

// A structure class with a field lookup by name.
template <class S>
concept nm_has_field_table = requires {
  { S::C_TAG } -> std::convertible_to<const char*>;
  std::span<const NM_FIELD_OFFSET>(S::FIELDS);
};

// The skeleton shared by every structure class S (see the top of this file).
template <class S>
class NM_CLASS_SKELETON : public NM_CLASS {
 public:
  // The type of S; its first use also registers NM_CLASS_POINTER [S], NM_CLASS_ARRAY [S],
  // NM_POINTER_POINTER [S] and NM_POINTER_ARRAY [S], so that they can be found by name.
  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = register_with_companions();
    return type;
  }
  // The type of S alone, for the companions' own registration.
  static const NM_TYPE& own_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        S::NAME, NM_TYPE_STRUCTURE, nullptr, {&NM_CLASS::static_type()},
        [] { return std::unique_ptr<NM_ANY>(new S()); });
    return type;
  }
  const NM_TYPE& generating_type() const override { return static_type(); }

  // A blank object: no block, owns nothing.
  NM_CLASS_SKELETON() = default;
  // The duplication: a new owned block holding the C size bytes of `other` (zeros when `other`
  // has no block).
  NM_CLASS_SKELETON(const NM_CLASS_SKELETON& other) : NM_CLASS(other) {
    take_copy_of(other.internal_c_pointer, S::C_SIZE);
  }
  NM_CLASS_SKELETON(NM_CLASS_SKELETON&&) noexcept = default;
  // Assignment writes other's C size bytes into the storage this object designates
  // (nm_class_base.h); a source over that very storage (s = *p with p == &s) leaves the same
  // bytes.
  NM_CLASS_SKELETON& operator=(const NM_CLASS_SKELETON& other) {
    if (this != &other) assign_copy_of(other.internal_c_pointer, S::C_SIZE);
    return *this;
  }
  NM_CLASS_SKELETON& operator=(NM_CLASS_SKELETON&&) noexcept = default;

  // Default creation: a new block of the C size (malloc, not zeroed, unchecked), owned.
  // REQUIRES: a new or blank object.
  void struct_default_make() { take_new_block(S::C_SIZE); }

  void make_from_pointer(void* p) final { lie_over(p); }

  int32_t c_struct_size() const final { return S::C_SIZE; }
  int32_t c_struct_alignment() const final { return S::C_ALIGNMENT; }
  NM_STRUCTURE structure_descriptor() const final {
    NM_STRUCTURE descriptor =
        S::IS_UNION ? NM_STRUCTURE::make_union({}) : NM_STRUCTURE::make_struct({});
    descriptor.set_alignment(S::C_ALIGNMENT);
    return descriptor;
  }

  bool struct_is_equal(S* other) const { return NM_CLASS::struct_is_equal(other); }
  bool struct_is_equal(S& other) const { return NM_CLASS::struct_is_equal(&other); }
  void struct_copy(S* other) { NM_CLASS::struct_copy(other); }
  void struct_copy(S& other) { NM_CLASS::struct_copy(&other); }

  // The byte offset of the field called `name`, or -1 with the class's message on the standard
  // error stream. Reads nothing of any object.
  // (The constraint names a parameter of its own so that it is checked where it is called,
  // with S complete; clang would otherwise check it once, while S is still incomplete.)
  template <class T = S>
  requires nm_has_field_table<T>
  static int32_t field_offset(const char* name) {
    return nm_field_offset(T::FIELDS, T::C_TAG, name);
  }
  template <class T = S>
  requires nm_has_field_table<T>
  static int32_t field_offset(const std::string& name) {
    return nm_field_offset(T::FIELDS, T::C_TAG, name.c_str());
  }

  // The C &s: a new structure pointer over this object's block, which is ensured first. The
  // pointer owns nothing; its extent is unknown.
  NM_CLASS_POINTER<S> as_class_pointer() {
    NM_CLASS_POINTER<S> pointer;
    pointer.make_from_pointer(ensured_c_pointer());
    return pointer;
  }

 protected:
  // The view of an embedded array field: an array of `count` elements over the block (taken as
  // it is, not ensured) at `offset`, owning nothing.
  template <class A>
  A& array_view(NM_VIEW<A>& view, int32_t offset, int32_t count) {
    return view.follow(
        *this, offset, count, [] { return std::make_unique<A>(); },
        [](A& array, void* address, int32_t n) {
          array.make_from_pointer_and_dimensions(address, {n});
        });
  }
  // The view of an embedded structure field: a blank object of its class lying over the block
  // (taken as it is, not ensured) at `offset`, owning nothing.
  template <class V>
  V& structure_view(NM_VIEW<V>& view, int32_t offset) {
    return view.follow(
        *this, offset, 0, [] { return nm_new_blank_as<V>(nm_type<V>().id); },
        [](V& nested, void* address, int32_t) { nested.make_from_pointer(address); });
  }

 private:
  static const NM_TYPE& register_with_companions();
};

// Default creation of a structure object: nm_new_struct<PD_BSON>().
template <class S>
S nm_new_struct() {
  S object;
  object.struct_default_make();
  return object;
}

// The registry entry of an element type, usable while that type is itself being registered
// (a structure class's own type, without its companions).
template <class T>
const NM_TYPE& nm_element_type_entry() {
  if constexpr (std::derived_from<T, NM_CLASS>) {
    return T::own_type();
  } else {
    return nm_type<T>();
  }
}

// The abstract pointer family over G, "NM_POINTER [G]": what every pointer class over G
// (NM_CLASS_POINTER [G], the pointers that pointers to pointers over G hold) conforms to.
template <class G>
const NM_TYPE& nm_pointer_type() {
  static const NM_TYPE& type =
      NM_TYPE_REGISTRY::instance().add("NM_POINTER [" + nm_element_type_entry<G>().name + "]",
                                       NM_TYPE_POINTER, &nm_element_type_entry<G>(), {}, nullptr);
  return type;
}

#endif
