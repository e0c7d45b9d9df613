// Field access shared by the BSON records: the address stored in a pointer field of a record,
// read as a new char pointer of unknown extent, and written from any pointer object.
//
// These run on every append, so the char pointers are given their address and extent directly:
// the same state as NM_INTEGER_8_POINTER's creation from a pointer (or from a pointer and a
// count, element size 1) gives, without the dispatch of a creation chosen at run time.
#ifndef BRINDLE_BSON_BSON_FIELDS_H
#define BRINDLE_BSON_BSON_FIELDS_H

#include <cstdint>
#include <cstring>

#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer.h"

// The address stored in a pointer field of a record, and its store: the raw forms, for the
// builder's steps that only move addresses.
inline void* bson_address_field(const void* record, int32_t offset) {
  void* stored;
  std::memcpy(&stored, nm_offset(record, offset), sizeof stored);
  return stored;
}
inline void bson_set_address_field(void* record, int32_t offset, const void* address) {
  std::memcpy(nm_offset(record, offset), &address, sizeof address);
}

inline NM_INTEGER_8_POINTER bson_char_pointer_field(const void* record, int32_t offset) {
  NM_INTEGER_8_POINTER field;
  field.c_pointer = bson_address_field(record, offset);
  field.byte_count = NM_POINTER_BASE::UNKNOWN_EXTENT;
  return field;
}

// A char pointer over `count` bytes at `address`.
inline NM_INTEGER_8_POINTER bson_bytes_at(void* address, int32_t count) {
  NM_INTEGER_8_POINTER bytes;
  bytes.c_pointer = address;
  bytes.byte_count = count;
  return bytes;
}

inline void bson_set_pointer_field(void* record, int32_t offset, const NM_POINTER_BASE& p) {
  bson_set_address_field(record, offset, p.c_pointer);
}

// The C q - p of two char pointers: the bytes from p to q, in 32-bit address arithmetic.
inline int32_t bson_byte_distance(const NM_INTEGER_8_POINTER& p, const NM_INTEGER_8_POINTER& q) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(q.c_pointer) -
                              reinterpret_cast<uintptr_t>(p.c_pointer));
}

// A pointer of class P at the address of `other`, for reading and writing through: the C cast
// (P) other, with the extent carried over as it is. Unlike nm_cast it does not recompute the
// extent of an array, which the BSON code never consults.
template <class P>
inline P bson_view_as(const NM_POINTER_BASE& other) {
  P view;
  view.c_pointer = other.c_pointer;
  view.byte_count = other.byte_count;
  return view;
}

// The C &record for a record of class S at `address`: a structure pointer of unknown extent,
// as S's as_class_pointer makes it. The element type and size are found once and copied from
// then on, so the append path does not run the structure pointer's creation every time.
template <class S>
inline NM_CLASS_POINTER<S> bson_class_pointer_at(void* address) {
  static const NM_CLASS_POINTER<S> prototype = nm_from_pointer<NM_CLASS_POINTER<S>>(nullptr);
  NM_CLASS_POINTER<S> pointer = prototype;
  pointer.c_pointer = address;
  return pointer;
}

#endif
