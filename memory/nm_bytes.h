// The low-level byte forms the layers above build on: a pointer object over an address and an
// extent, little-endian reads and writes at a byte offset, the fields of a record that hold an
// address, the field kinds and accessor declarations of the record classes, and a C literal
// kept for the run.
//
// These run on every append, read and step, so they are inline and set a pointer object's state
// directly: the same state a creation from a pointer (or from a pointer and a count) gives, for
// the rows whose creation prepares nothing, without the dispatch of a creation chosen at run time.
#ifndef BRINDLE_MEMORY_NM_BYTES_H
#define BRINDLE_MEMORY_NM_BYTES_H

#include <cstdint>
#include <string_view>

#include "memory/nm_array.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_element.h"
#include "memory/nm_pointer.h"
#include "memory/nm_pointer_pointer.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"

// A pointer object of class P over `extent` bytes at `address` (unknown extent when left out).
// No creation runs: P must be a row whose creation prepares nothing (the typed pointers,
// NM_VOID_POINTER), or be given the rest of its state by the caller.
template <class P>
inline P nm_pointer_over(const void* address, int32_t extent = NM_POINTER_BASE::UNKNOWN_EXTENT) {
  P pointer;
  pointer.c_pointer = const_cast<void*>(address);
  pointer.byte_count = extent;
  return pointer;
}

// A char pointer over `count` bytes at `address`, or at `address` + `offset`.
inline NM_INTEGER_8_POINTER nm_bytes_at(const void* address, int32_t count) {
  return nm_pointer_over<NM_INTEGER_8_POINTER>(address, count);
}
inline NM_INTEGER_8_POINTER nm_bytes_at(const void* address, int32_t offset, int32_t count) {
  return nm_pointer_over<NM_INTEGER_8_POINTER>(nm_offset(address, offset), count);
}

// A pointer of class P at the address of `other`, for reading and writing through: the C cast
// (P) other, with the extent carried over as it is. Unlike nm_cast it does not recompute the
// extent of an array.
template <class P>
inline P nm_view_as(const NM_POINTER_BASE& other) {
  return nm_pointer_over<P>(other.c_pointer, other.byte_count);
}

// The little-endian T at base + offset, and its store: the element rows' own load and store
// (copied, so unaligned values read correctly).
template <class T>
inline T nm_read_le(const void* base, int32_t offset = 0) {
  return NM_ELEMENT<T>::read(nm_offset(base, offset));
}
template <class T>
inline void nm_write_le(void* base, int32_t offset, T value) {
  NM_ELEMENT<T>::write(nm_offset(base, offset), value);
}

// The address stored in a pointer field of a record, and its store: the raw forms, for the
// steps that only move addresses.
inline void* nm_address_field(const void* record, int32_t offset) {
  return NM_POINTER_POINTER<void>::c_read(record, offset);
}
inline void nm_set_address_field(void* record, int32_t offset, const void* address) {
  NM_POINTER_POINTER<void>::c_write(record, offset, const_cast<void*>(address));
}

// The address in a pointer field as a new char pointer of unknown extent.
inline NM_INTEGER_8_POINTER nm_char_pointer_field(const void* record, int32_t offset) {
  return nm_pointer_over<NM_INTEGER_8_POINTER>(nm_address_field(record, offset));
}

// The store of any pointer object's address into a pointer field.
inline void nm_set_pointer_field(void* record, int32_t offset, const NM_POINTER_BASE& p) {
  nm_set_address_field(record, offset, p.c_pointer);
}

// The C q - p of two pointers: the bytes from p to q, in 32-bit address arithmetic.
inline int32_t nm_byte_distance(const NM_POINTER_BASE& p, const NM_POINTER_BASE& q) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(q.c_pointer) -
                              reinterpret_cast<uintptr_t>(p.c_pointer));
}

// A copy of `prototype` (a pointer object made once by a creation) over `address`: the state a
// creation of the same kind over `address` gives, for the classes whose creation does not look
// at the address.
template <class P>
inline P nm_copy_at(const P& prototype, const void* address) {
  P pointer = prototype;
  pointer.c_pointer = const_cast<void*>(address);
  return pointer;
}

// The C &record for a record of class S at `address`: a structure pointer of unknown extent,
// as a creation from a pointer makes it. The element type and size are found once and copied
// from then on, so the hot paths do not run the structure pointer's creation every time.
template <class S>
inline NM_CLASS_POINTER<S> nm_class_pointer_at(const void* address) {
  static const NM_CLASS_POINTER<S> prototype = nm_from_pointer<NM_CLASS_POINTER<S>>(nullptr);
  return nm_copy_at(prototype, address);
}

// The address in a pointer field as a new structure pointer of class S, of unknown extent.
template <class S>
inline NM_CLASS_POINTER<S> nm_class_pointer_field(const void* record, int32_t offset) {
  return nm_class_pointer_at<S>(nm_address_field(record, offset));
}

// The kinds of record field, for NM_RECORD_FIELD: what a field's get answers, what its set takes,
// and the read and the store at a record's address + the field's byte offset.
//   NM_VALUE_FIELD<T>:  a scalar T (an int, a long long, a double ...), read and written as it is;
//   NM_CHARS_FIELD:     a char * field, read as a new char pointer of unknown extent;
//   NM_STRUCT_FIELD<S>: an S * field, read as a new structure pointer of unknown extent.
// The pointer fields are written from any pointer object's c_pointer.
template <class T>
struct NM_VALUE_FIELD {
  using value_type = T;
  using argument_type = T;
  static T get(const void* record, int32_t offset) { return nm_read_le<T>(record, offset); }
  static void set(void* record, int32_t offset, T v) { nm_write_le<T>(record, offset, v); }
};
struct NM_CHARS_FIELD {
  using value_type = NM_INTEGER_8_POINTER;
  using argument_type = const NM_POINTER_BASE&;
  static NM_INTEGER_8_POINTER get(const void* record, int32_t offset) {
    return nm_char_pointer_field(record, offset);
  }
  static void set(void* record, int32_t offset, const NM_POINTER_BASE& p) {
    nm_set_pointer_field(record, offset, p);
  }
};
template <class S>
struct NM_STRUCT_FIELD {
  using value_type = NM_CLASS_POINTER<S>;
  using argument_type = const NM_POINTER_BASE&;
  static NM_CLASS_POINTER<S> get(const void* record, int32_t offset) {
    return nm_class_pointer_field<S>(record, offset);
  }
  static void set(void* record, int32_t offset, const NM_POINTER_BASE& p) {
    nm_set_pointer_field(record, offset, p);
  }
};

// The accessors of one field of a record class, declared inside the class: NAME() and
// SETTER(v) on the record object (at internal_c_pointer + OFFSET, not ensured), and NAME_at /
// SETTER_at on the C address of a record. NM_RECORD_FIELD_READ declares the two reads only.
#define NM_RECORD_FIELD_READ(KIND, NAME, OFFSET)                          \
  KIND::value_type NAME() const { return NAME##_at(internal_c_pointer); } \
  static KIND::value_type NAME##_at(const void* record) { return KIND::get(record, OFFSET); }
#define NM_RECORD_FIELD(KIND, NAME, SETTER, OFFSET)                          \
  NM_RECORD_FIELD_READ(KIND, NAME, OFFSET)                                   \
  void SETTER(KIND::argument_type v) { SETTER##_at(internal_c_pointer, v); } \
  static void SETTER##_at(void* record, KIND::argument_type v) { KIND::set(record, OFFSET, v); }

// The same accessors for a field whose class is not complete where the record is declared: the
// record declares them with NM_RECORD_FIELD_DECLARED (or ..._READ_DECLARED), and one unit that
// sees the class defines the two address forms with NM_RECORD_FIELD_DEFINED (..._READ_DEFINED).
#define NM_RECORD_FIELD_READ_DECLARED(KIND, NAME)                         \
  KIND::value_type NAME() const { return NAME##_at(internal_c_pointer); } \
  static KIND::value_type NAME##_at(const void* record);
#define NM_RECORD_FIELD_DECLARED(KIND, NAME, SETTER)                         \
  NM_RECORD_FIELD_READ_DECLARED(KIND, NAME)                                  \
  void SETTER(KIND::argument_type v) { SETTER##_at(internal_c_pointer, v); } \
  static void SETTER##_at(void* record, KIND::argument_type v);
#define NM_RECORD_FIELD_READ_DEFINED(CLASS, KIND, NAME, OFFSET) \
  KIND::value_type CLASS::NAME##_at(const void* record) { return KIND::get(record, OFFSET); }
#define NM_RECORD_FIELD_DEFINED(CLASS, KIND, NAME, SETTER, OFFSET) \
  NM_RECORD_FIELD_READ_DEFINED(CLASS, KIND, NAME, OFFSET)          \
  void CLASS::SETTER##_at(void* record, KIND::argument_type v) { KIND::set(record, OFFSET, v); }

// The C copy of a text literal, looked up in the literal cache on the first run of the site and
// kept for the run: `const NM_INTEGER_8_ARRAY& ok = NM_KEPT_LITERAL("ok");`.
#define NM_KEPT_LITERAL(text)                                                                  \
  ([]() -> const NM_INTEGER_8_ARRAY& {                                                         \
    static constinit NM_ONCE<const NM_INTEGER_8_ARRAY> kept_;                                  \
    return *kept_.get([] { return &NM_UTILITIES::c_string_literal(std::string_view(text)); }); \
  }())

#endif
