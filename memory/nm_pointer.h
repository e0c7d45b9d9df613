// Typed pointers: a C address (`c_pointer`) with what is known of the extent of the memory
// behind it (`byte_count`, 2147483647 when unknown).
//
// NM_POINTER_BASE holds the two fields and the operations shared by the whole family (arrays,
// pointers to pointers, structure pointers, routines, multi-dimension arrays). NM_POINTER<G> is
// the family over element type G; NM_ELEMENT_POINTER<G> is the pointer class of one row of the
// element table, with the hot-path element access: one load or store, no check, no allocation.
// A pointer object never owns memory; it is a small value, copied freely.
#ifndef BRINDLE_MEMORY_NM_POINTER_H
#define BRINDLE_MEMORY_NM_POINTER_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "memory/nm_element.h"
#include "memory/nm_failure.h"
#include "memory/nm_type.h"

// The 32-bit int arithmetic of the i386 records: wraps instead of overflowing.
inline int32_t nm_mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t nm_sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The address `base` + `byte_offset`, in 32-bit address arithmetic.
inline void* nm_offset(const void* base, int32_t byte_offset) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) +
                                 static_cast<uintptr_t>(static_cast<uint32_t>(byte_offset)));
}

// A dimension list: the first entry is the outermost dimension.
using NM_DIMENSIONS = std::span<const int32_t>;

class NM_POINTER_BASE : public NM_ANY {
 public:
  // The extent of memory whose size the creator did not know.
  static constexpr int32_t UNKNOWN_EXTENT = 2147483647;

  int32_t byte_count = 0;     // bytes reachable from c_pointer on; UNKNOWN_EXTENT when not known
  void* c_pointer = nullptr;  // the C address; null allowed

  // Creations. Each (re)initialises this object as the operation of its class says; a blank
  // object (made by the registry, or default-constructed) is given its address this way.
  // Inline, so that on an object whose class is known at the call (a local of a pointer class)
  // the calls below are resolved statically and no call remains.
  void make_from_pointer(void* p) {
    prepare_creation();
    creation_from_pointer(p);
  }
  void make_from_pointer_and_count(void* p, int32_t n) {
    prepare_creation();
    creation_from_pointer_and_count(p, n);
  }
  void make_from_other(const NM_POINTER_BASE* other) {  // the C cast (T *) other
    prepare_creation();
    creation_from_other(*nm_attached(other));
  }
  void make_from_other(const NM_POINTER_BASE& other) { make_from_other(&other); }
  void make_null() {
    prepare_creation();
    c_pointer = nullptr;
    byte_count = UNKNOWN_EXTENT;
  }
  // The creation of the array classes over memory that someone else owns, with a dimension
  // list; chosen by the object's class, so an array made blank from its type id can be placed
  // this way. A failed check for a class that is not an array.
  void make_from_pointer_and_dimensions(void* p, NM_DIMENSIONS dims) {
    prepare_creation();
    creation_from_pointer_and_dimensions(p, dims);
  }

  virtual int32_t element_size() const = 0;
  virtual const NM_TYPE& element_type() const = 0;
  // Arrays answer true and their element count; see NM_ARRAY.
  virtual bool is_array() const { return false; }
  virtual int32_t array_total_count() const { return 0; }

  int32_t count() const { return byte_count / element_size(); }
  bool is_null() const { return c_pointer == nullptr; }
  // The C p == q (arrays: also equal contents). A null other raises NM_VOID_TARGET.
  bool is_same_memory(const NM_POINTER_BASE* other) const;
  bool is_same_memory(const NM_POINTER_BASE& other) const { return is_same_memory(&other); }
  // The object equality of the family: false for null, else is_same_memory. Pointers over object
  // element types only equal pointers over a conforming element type.
  bool is_equal(const NM_POINTER_BASE* other) const;
  bool is_equal(const NM_POINTER_BASE& other) const { return is_equal(&other); }
  // The C p - q in elements of this object's size. A null other raises NM_VOID_TARGET.
  int32_t difference(const NM_POINTER_BASE* other) const;
  int32_t difference(const NM_POINTER_BASE& other) const { return difference(&other); }

 protected:
  // Places this object at `from`'s address plus i elements of `size` bytes, the C p + i: an
  // unknown extent stays unknown, a known one becomes (count - i) elements, unchecked.
  void place_at_step(const NM_POINTER_BASE& from, int32_t i, int32_t size) {
    c_pointer = nm_offset(from.c_pointer, nm_mul32(i, size));
    byte_count = from.byte_count == UNKNOWN_EXTENT
                     ? UNKNOWN_EXTENT
                     : nm_mul32(nm_sub32(from.byte_count / size, i), size);
  }

  // Run first by every creation: pointers whose element class or size is looked up at run time
  // (structure pointers, pointers to pointers) set it here.
  virtual void prepare_creation() {}
  virtual void creation_from_pointer(void* p) {
    c_pointer = p;
    byte_count = UNKNOWN_EXTENT;
  }
  virtual void creation_from_pointer_and_count(void* p, int32_t n) {
    c_pointer = p;
    byte_count = nm_mul32(n, element_size());
  }
  virtual void creation_from_other(const NM_POINTER_BASE& other);
  virtual void creation_from_pointer_and_dimensions(void* p, NM_DIMENSIONS dims);
  virtual bool same_memory(const NM_POINTER_BASE& other) const;
};

// The pointer family over element type G (abstract).
template <class G>
class NM_POINTER : public NM_POINTER_BASE {
 public:
  using element = G;
  const NM_TYPE& element_type() const override { return nm_type<G>(); }
};

// The pointer class of one row of the element table: NM_INTEGER_8_POINTER and the others.
template <class G>
class NM_ELEMENT_POINTER : public NM_POINTER<G> {
  using ROW = NM_ELEMENT<G>;

 public:
  using value_type = typename ROW::value_type;
  static constexpr int32_t ELEMENT_SIZE = ROW::SIZE;

  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        std::string("NM_") + ROW::STEM + "_POINTER", NM_TYPE_POINTER, &nm_type<G>(), {},
        [] { return std::unique_ptr<NM_ANY>(new NM_ELEMENT_POINTER()); });
    return type;
  }
  static std::string array_registry_name() { return std::string("NM_") + ROW::STEM + "_ARRAY"; }
  const NM_TYPE& generating_type() const override { return static_type(); }

  int32_t element_size() const override { return ELEMENT_SIZE; }

  // The C p[i] and p[i] = v: one access at c_pointer + i * element_size; i may be negative.
  value_type item_at(int32_t i) const {
    return ROW::read(nm_offset(this->c_pointer, nm_mul32(i, ELEMENT_SIZE)));
  }
  void put_at(const value_type& v, int32_t i) const {
    ROW::write(nm_offset(this->c_pointer, nm_mul32(i, ELEMENT_SIZE)), v);
  }
  value_type item() const { return item_at(0); }
  void put(const value_type& v) const { put_at(v, 0); }

  // The C p + i: always a pointer of this row, also when called on an array. The extent stays
  // unknown, or becomes (count - i) elements, unchecked.
  NM_ELEMENT_POINTER plus(int32_t i) const {
    NM_ELEMENT_POINTER result;
    result.place_at_step(*this, i, ELEMENT_SIZE);
    return result;
  }
  NM_ELEMENT_POINTER minus(int32_t i) const { return plus(nm_sub32(0, i)); }

  // Class-level element access at base + a byte offset, ignoring any object's fields.
  static value_type c_read(const void* base, int32_t offset) {
    return ROW::read(nm_offset(base, offset));
  }
  static void c_write(void* base, int32_t offset, const value_type& v) {
    ROW::write(nm_offset(base, offset), v);
  }
};

using NM_INTEGER_8_POINTER = NM_ELEMENT_POINTER<int8_t>;
using NM_NATURAL_8_POINTER = NM_ELEMENT_POINTER<uint8_t>;
using NM_INTEGER_16_POINTER = NM_ELEMENT_POINTER<int16_t>;
using NM_NATURAL_16_POINTER = NM_ELEMENT_POINTER<uint16_t>;
using NM_INTEGER_32_POINTER = NM_ELEMENT_POINTER<int32_t>;
using NM_NATURAL_32_POINTER = NM_ELEMENT_POINTER<uint32_t>;
using NM_INTEGER_64_POINTER = NM_ELEMENT_POINTER<int64_t>;
using NM_NATURAL_64_POINTER = NM_ELEMENT_POINTER<uint64_t>;
using NM_REAL_32_POINTER = NM_ELEMENT_POINTER<float>;
using NM_REAL_64_POINTER = NM_ELEMENT_POINTER<double>;
using NM_REAL_96_POINTER = NM_ELEMENT_POINTER<REAL_96>;
using NM_BOOLEAN_POINTER = NM_ELEMENT_POINTER<bool>;
using NM_VOID_POINTER = NM_ELEMENT_POINTER<void>;

// Construction shorthands: a new object of class T made by the named creation.
template <class T>
T nm_from_pointer(void* p) {
  T object;
  object.make_from_pointer(p);
  return object;
}
template <class T>
T nm_from_pointer_and_count(void* p, int32_t n) {
  T object;
  object.make_from_pointer_and_count(p, n);
  return object;
}
template <class T>
T nm_cast(const NM_POINTER_BASE& other) {
  T object;
  object.make_from_other(other);
  return object;
}
template <class T>
T nm_null() {
  T object;
  object.make_null();
  return object;
}

#endif
