// Internal to fuzz/: included only by the fuzz targets.
//
// The walk of a document from outside that the fuzz targets share: the iterator over every
// element, every reader on each, into sub-documents, arrays and scopes, and the copy that the
// printer may print without stepping over an element of an unknown type.
//
// Stepping over an element of a type the iterator does not know ends the process with exit
// status -5: that is the system's behaviour, not a fault. So the walk reads such an element
// with every reader but does not step over it, and `end_walks_at_unknown_types` makes the type
// byte of each such element that a walk reaches a terminator, so that the printer (or any
// other walk) ends there.
#ifndef BRINDLE_FUZZ_DOCUMENT_WALK_H
#define BRINDLE_FUZZ_DOCUMENT_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "memory/nm_class_pointer.h"

namespace fuzz_walk {

// The type codes the iterator steps over; every other code ends the process when stepped over.
inline bool is_known_type(int32_t type) {
  return static_cast<uint32_t>(type) <= PC_BSON_TYPE::BSON_LONG;
}

inline const char* address_of(const NM_POINTER_BASE& p) {
  return static_cast<const char*>(p.c_pointer);
}

// The bytes being walked (set_walked_bytes). A pointer that a reader answers into them claims
// no more bytes than are left of them.
inline const char* input_begin = nullptr;
inline const char* input_end = nullptr;

inline void set_walked_bytes(const char* begin, size_t size) {
  input_begin = begin;
  input_end = begin + size;
}

inline void check_extent(const NM_POINTER_BASE& p) {
  const char* at = address_of(p);
  if (at < input_begin || at > input_end) return;  // a literal or the empty element
  if (p.byte_count < 0 || p.byte_count > input_end - at) __builtin_trap();
}

// Reads the C string at `p` as C code would, up to its NUL, and fails (through AddressSanitizer)
// when the NUL is not within the memory it lies in.
inline void read_c_string(const NM_POINTER_BASE& p) {
  check_extent(p);
  volatile size_t length = std::strlen(address_of(p));
  (void)length;
}

// Reads the `count` bytes at `p`.
inline void read_bytes(const NM_POINTER_BASE& p, size_t count) {
  check_extent(p);
  volatile char sink = 0;
  for (size_t i = 0; i < count; ++i) sink = sink + address_of(p)[i];
}

// Calls every reader on the element under `iterator` and checks that the pointers answered
// into the walked bytes claim no more than is left of them. Texts are read to their NUL, and
// the bytes of an object id, a binary value and a regular expression's options are read, as C
// code reading an element of that type would.
inline void read_element(PD_BSON_ITERATOR& iterator, PD_BSON& scope) {
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  const int32_t type = iterator.element_type_code();
  read_c_string(iterator.element_key_ptr());
  const NM_INTEGER_8_POINTER value = iterator.element_value_ptr();
  check_extent(value);
  iterator.raw_byte_at_value();
  iterator.raw_int32_at_value();
  iterator.raw_int64_at_value();
  iterator.raw_double_at_value();
  iterator.value_as_date();
  iterator.value_as_bool();
  iterator.value_as_int();
  iterator.value_as_long();
  iterator.value_as_double();
  PD_BSON_ITERATOR::value_string_length(at);
  scope.element_timestamp(at);
  read_c_string(iterator.value_as_string());
  const NM_INTEGER_8_POINTER code = PD_BSON_ITERATOR::value_as_code(at);
  if (!code.is_null()) read_c_string(code);
  const NM_INTEGER_8_POINTER pattern = PD_BSON_ITERATOR::value_as_regex_pattern(at);
  switch (type) {
    case PC_BSON_TYPE::BSON_OID:
      read_bytes(iterator.value_as_oid_ptr(), PD_BSON_OID_T::C_SIZE);
      break;
    case PC_BSON_TYPE::BSON_REGEX:
      // The pattern, then the options right after its NUL.
      read_c_string(pattern);
      {
        volatile size_t options =
            std::strlen(address_of(pattern) + std::strlen(address_of(pattern)) + 1);
        (void)options;
      }
      break;
    case PC_BSON_TYPE::BSON_BINDATA:
      read_bytes(value, 5 + static_cast<size_t>(iterator.raw_int32_at_value()));
      break;
    default:
      break;
  }
}

// Walks the document whose first byte `bytes` points at, calling every reader on every
// element, into sub-documents, arrays and scopes, and up to (not over) the first element of
// an unknown type. Each unknown-type element reached, at any depth, goes into `unknown` (its
// type byte). `read` calls the readers on every element. Nesting is followed MAX_DEPTH levels
// down (the walk recurses on the C stack); the printer reaches deeper on its own.
constexpr int MAX_DEPTH = 256;
inline void walk(const NM_INTEGER_8_POINTER& bytes, std::vector<char*>* unknown, bool read,
                 int depth = 0) {
  if (depth >= MAX_DEPTH) return;
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  PD_BSON scope = nm_new_struct<PD_BSON>();
  iterator.iterator_start_at_buffer(bytes);
  for (int32_t type = iterator.iterator_advance(); type != 0; type = iterator.iterator_advance()) {
    if (type != iterator.element_type_code()) __builtin_trap();
    if (read) read_element(iterator, scope);
    if (!is_known_type(type)) {
      if (unknown != nullptr) {
        unknown->push_back(const_cast<char*>(address_of(iterator.element_key_ptr())) - 1);
      }
      return;
    }
    if (type == PC_BSON_TYPE::BSON_OBJECT || type == PC_BSON_TYPE::BSON_ARRAY) {
      walk(iterator.element_value_ptr(), unknown, read, depth + 1);
    } else if (type == PC_BSON_TYPE::BSON_CODEWSCOPE) {
      const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
      scope.element_code_scope(at, scope.as_class_pointer());
      if (scope.finished() != 1) __builtin_trap();
      walk(scope.buffer_pointer(), unknown, read, depth + 1);
    }
  }
  // At the end every later step answers 0 again.
  if (iterator.iterator_advance() != 0 || iterator.element_type_code() != 0) __builtin_trap();
}

// Makes the type byte of every unknown-type element that a walk of the document at `bytes`
// reaches a terminator. Making one a terminator can only end a walk earlier, so this settles
// within a few rounds; false when it has not after 64 (the document is then left alone).
inline bool end_walks_at_unknown_types(const NM_INTEGER_8_POINTER& bytes) {
  std::vector<char*> unknown;
  for (int round = 0; round < 64; ++round) {
    unknown.clear();
    walk(bytes, &unknown, false);
    if (unknown.empty()) return true;
    for (char* type_byte : unknown) *type_byte = 0;
  }
  return false;
}

}  // namespace fuzz_walk

#endif
