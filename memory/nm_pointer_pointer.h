// Pointers to pointers (NM_POINTER_POINTER<G>), arrays of pointers (NM_POINTER_ARRAY<G>) and
// pointers to arrays (NM_ARRAY_POINTER<G>), over G, the type the stored pointers point to.
//
// Elements are 4-byte C addresses. Reading an element answers, by value and with no heap
// object, a new pointer object of the pointer class for G (NM_CLASS_POINTER<G> for a structure
// class, NM_INTEGER_8_POINTER for int8_t, NM_ROUTINE_POINTER for NM_ROUTINE, and
// NM_POINTER_POINTER<E> when G is any other pointer class over E, as in the C T*** ...) made
// from the stored address. The registry's class for G is found once per G through
// NM_UTILITIES::effective_type_id and kept in the process-wide `element_type_cache`; each read
// checks that it is that pointer class. Writing an element stores the address that a pointer
// object holds. Pointer objects own nothing; an NM_POINTER_ARRAY made by `make` owns its
// zero-filled block of addresses (not the objects reached through them). NM_ARRAY_POINTER exists as
// a class but refuses every element operation.
#ifndef BRINDLE_MEMORY_NM_POINTER_POINTER_H
#define BRINDLE_MEMORY_NM_POINTER_POINTER_H

#include "memory/nm_class_skeleton.h"

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "memory/nm_utilities.h"

// The type of the abstract family NM_POINTER over G, so that a class over pointers to G has an
// element type.
template <class G>
struct NM_TYPE_OF<NM_POINTER<G>> {
  static const NM_TYPE& get() { return nm_pointer_type<G>(); }
};

// The process-wide table of the pointer classes of element types, by the element type's id:
// NM_TYPE_REGISTRY::CAPACITY entries, all -1 when it is created on first use, kept for the run.
extern int32_t* nm_element_type_table;
int32_t* nm_new_element_type_table();
inline int32_t* element_type_cache() {
  return nm_element_type_table != nullptr ? nm_element_type_table : nm_new_element_type_table();
}

template <class G>
class NM_POINTER_POINTER;

// True for a type with a row in the element table (nm_element.h): the scalars and the object
// element types void, NM_VA_LIST and NM_ROUTINE.
template <class G>
concept nm_has_element_row = requires {
  NM_ELEMENT<G>::SIZE;
};

// The pointer class of element type G, as element reads create it: NM_CLASS_POINTER<G> for a
// structure class; NM_ELEMENT_POINTER<G> for a type of the element table, NM_ROUTINE included
// (its pointer class is NM_ROUTINE_POINTER, the C void (**)(), although NM_ROUTINE is itself a
// pointer class); for any other pointer class over E (G is itself a pointer, as in the C
// T***), the pointer to pointers over E.
template <class G, class = void>
struct NM_POINTER_CLASS_FOR {
  using type = NM_ELEMENT_POINTER<G>;
};
template <class G>
struct NM_POINTER_CLASS_FOR<G, std::enable_if_t<std::is_base_of_v<NM_CLASS, G>>> {
  using type = NM_CLASS_POINTER<G>;
};
template <class G>
struct NM_POINTER_CLASS_FOR<
    G, std::enable_if_t<std::is_base_of_v<NM_POINTER_BASE, G> && !nm_has_element_row<G>>> {
  using type = NM_POINTER_POINTER<typename G::element>;
};
template <class G>
using NM_POINTER_CLASS_OF = typename NM_POINTER_CLASS_FOR<G>::type;

template <class G>
class NM_POINTER_POINTER : public NM_POINTER<NM_POINTER<G>> {
 public:
  using element_pointer = NM_POINTER_CLASS_OF<G>;
  using value_type = element_pointer;
  static constexpr int32_t ELEMENT_SIZE = 4;  // one C address

  int32_t element_type_id = 0;  // type id of the class of the element objects

  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        "NM_POINTER_POINTER [" + nm_element_type_entry<G>().name + "]", NM_TYPE_POINTER,
        &nm_pointer_type<G>(), {&nm_pointer_type<NM_POINTER<G>>()},
        [] { return std::unique_ptr<NM_ANY>(new NM_POINTER_POINTER()); });
    return type;
  }
  static std::string array_registry_name() {
    return "NM_POINTER_ARRAY [" + nm_element_type_entry<G>().name + "]";
  }
  const NM_TYPE& generating_type() const override { return static_type(); }

  int32_t element_size() const override { return ELEMENT_SIZE; }

  // The C p[i]: a pointer object of the element class, by value (no heap object), made by its
  // make_from_pointer from the address stored in element i (extent unknown; a stored null gives
  // a null pointer). i is not checked. The element class is the one the registry gave for G
  // (element_type_id), which is always the pointer class for G; an element_type_id of another
  // class fails a check, as an element of that class could not be made here. Always inline: the
  // element's creation calls are then resolved at the caller, where the element's class is
  // known, and inlined with it.
  [[gnu::always_inline]] element_pointer item_at(int32_t i) const {
    if (element_type_id != pointer_class_id_) [[unlikely]]
      nm_check_failed();
    return nm_from_pointer<element_pointer>(c_read(this->c_pointer, nm_mul32(i, ELEMENT_SIZE)));
  }
  // Stores v's c_pointer into element i; v itself is not kept. A null v raises NM_VOID_TARGET.
  void put_at(const NM_POINTER_BASE& v, int32_t i) const {
    c_write(this->c_pointer, nm_mul32(i, ELEMENT_SIZE), v.c_pointer);
  }
  void put_at(const NM_POINTER_BASE* v, int32_t i) const { put_at(*nm_attached(v), i); }
  element_pointer item() const { return item_at(0); }
  void put(const NM_POINTER_BASE& v) const { put_at(v, 0); }

  // The C p + i: a pointer to pointers at element i, also when called on an array.
  NM_POINTER_POINTER plus(int32_t i) const {
    NM_POINTER_POINTER result;
    result.element_type_id = element_type_id;
    result.place_at_step(*this, i, ELEMENT_SIZE);
    return result;
  }
  NM_POINTER_POINTER minus(int32_t i) const { return plus(nm_sub32(0, i)); }

  // Class-level access to the address stored at base + offset (a byte offset).
  static void* c_read(const void* base, int32_t offset) {
    void* stored;
    std::memcpy(&stored, nm_offset(base, offset), sizeof stored);
    return stored;
  }
  static void c_write(void* base, int32_t offset, void* address) {
    std::memcpy(nm_offset(base, offset), &address, sizeof address);
  }

 protected:
  void prepare_creation() override { set_element_type_id(); }

 private:
  // The element class: G's entry of element_type_cache. The first creation over G fills it
  // (once per G for the run); every later one reads it with one test before.
  void set_element_type_id() {
    int32_t g = resolved_element_id_;
    if (g == -1) [[unlikely]]
      g = resolve_element_class();
    element_type_id = nm_element_type_table[g];
  }
  [[gnu::noinline]] static int32_t resolve_element_class() {
    const NM_TYPE& element = nm_type<G>();
    int32_t& known = element_type_cache()[element.id];
    if (known == -1) {
      element_pointer::static_type();  // registered, so that the lookup by name finds it
      known = NM_UTILITIES::effective_type_id(true, element);
    }
    pointer_class_id_ = element_pointer::static_type().id;
    resolved_element_id_ = element.id;
    return element.id;
  }

  // G's type id once its entry of element_type_cache is filled; -1 before.
  static inline int32_t resolved_element_id_ = -1;
  // The type id of the pointer class for G, what element_type_id must be for an element read;
  // -1 before the first creation.
  static inline int32_t pointer_class_id_ = -1;
};

template <class G>
using NM_POINTER_ARRAY = NM_ARRAY<NM_POINTER_POINTER<G>>;

// The abstract family NM_ARRAY over G, the element type of a pointer to arrays.
template <class G>
const NM_TYPE& nm_array_type() {
  static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
      "NM_ARRAY [" + nm_element_type_entry<G>().name + "]", NM_TYPE_POINTER | NM_TYPE_ARRAY,
      &nm_element_type_entry<G>(), {&nm_pointer_type<G>()}, nullptr);
  return type;
}

// A pointer to arrays of G: its creations are the common ones, and every element operation (and
// so count, item, put, minus and difference) fails a check at once.
template <class G>
class NM_ARRAY_POINTER : public NM_POINTER_BASE {
 public:
  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        "NM_ARRAY_POINTER [" + nm_element_type_entry<G>().name + "]", NM_TYPE_POINTER,
        &nm_array_type<G>(), {}, [] { return std::unique_ptr<NM_ANY>(new NM_ARRAY_POINTER()); });
    return type;
  }
  const NM_TYPE& generating_type() const override { return static_type(); }
  const NM_TYPE& element_type() const override { return nm_array_type<G>(); }

  [[noreturn]] int32_t element_size() const override { nm_check_failed(); }
  [[noreturn]] void item_at(int32_t) const { nm_check_failed(); }
  [[noreturn]] void put_at(const NM_POINTER_BASE&, int32_t) const { nm_check_failed(); }
  [[noreturn]] void plus(int32_t) const { nm_check_failed(); }
  [[noreturn]] void item() const { nm_check_failed(); }
  [[noreturn]] void put(const NM_POINTER_BASE&) const { nm_check_failed(); }
  [[noreturn]] void minus(int32_t) const { nm_check_failed(); }
};

#endif
