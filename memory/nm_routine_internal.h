// Internal to memory/: what the three units of NM_ROUTINE share (nm_routine.cc, the routine
// itself; nm_routine_call.cc, its libffi calls; nm_closure.cc, its closures). No other unit
// includes this header.
#ifndef BRINDLE_MEMORY_NM_ROUTINE_INTERNAL_H
#define BRINDLE_MEMORY_NM_ROUTINE_INTERNAL_H

#include <ffi.h>

#include <memory>
#include <span>
#include <string>

#include "memory/nm_routine.h"

namespace nm_routine_internal {

// The libffi type of a basic item kind passed by value; null for the kinds that cannot be
// passed (characters and raw addresses) and for references, which are classified by object.
inline ffi_type* ffi_type_of(NM_ITEM_KIND kind) {
  using K = NM_ITEM_KIND;
  switch (kind) {
    case K::BOOLEAN:
    case K::NATURAL_8:
      return &ffi_type_uint8;
    case K::INTEGER_8:
      return &ffi_type_sint8;
    case K::NATURAL_16:
      return &ffi_type_uint16;
    case K::INTEGER_16:
      return &ffi_type_sint16;
    case K::NATURAL_32:
      return &ffi_type_uint32;
    case K::INTEGER_32:
      return &ffi_type_sint32;
    case K::NATURAL_64:
      return &ffi_type_uint64;
    case K::INTEGER_64:
      return &ffi_type_sint64;
    case K::REAL_32:
      return &ffi_type_float;
    case K::REAL_64:
      return &ffi_type_double;
    case K::REAL_96:
      return &ffi_type_longdouble;
    default:
      return nullptr;
  }
}

// Raises "NM_ROUTINE.<operation>: <type_name>".
[[noreturn]] void fail(const char* operation, const std::string& type_name);

// A tuple type of the items of `fixed` followed by `extra`.
const NM_TUPLE_TYPE& extended(const NM_TUPLE_TYPE& fixed, std::span<const NM_TYPE* const> extra);

// A new object of the pointer class the system uses for pointers to the element type of
// pointer type `declared`.
std::unique_ptr<NM_POINTER_BASE> new_effective_pointer(const NM_TYPE& declared);

}  // namespace nm_routine_internal

#endif
