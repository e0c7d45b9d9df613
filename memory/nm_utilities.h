// NM_UTILITIES: the services that the C-shaped code of the client library, the system interface
// and the demo use to cross between texts and C memory, and to find the memory-model class of a
// pointer to (or an array of) elements of a given type.
//
// It has no data; every P_SRC_, PD_, S_ and SD_ class and BRINDLE_DEMO inherit it as an empty
// base, and its operations do not use the object, so they are static and callable unqualified
// from any derived class.
#ifndef BRINDLE_MEMORY_NM_UTILITIES_H
#define BRINDLE_MEMORY_NM_UTILITIES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/nm_array.h"
#include "memory/nm_pointer.h"
#include "memory/nm_type.h"

template <class S>
class NM_CLASS_POINTER;
class SD_IO_FILE;

class NM_UTILITIES {
 public:
  // A fresh NUL-terminated C string holding the bytes of `text`: an owning array of
  // text.size() + 1 zero-filled bytes, a new one on every call. Bytes are copied as they are; a
  // NUL inside `text` is copied too, and a C function reading the string sees it end there.
  // std::bad_alloc when the block cannot be allocated.
  static NM_INTEGER_8_ARRAY new_c_string(std::string_view text);

  // The C string of the literal `text`: made once per distinct text (compared by content) and
  // kept for the run, so every caller with the same text gets the same array and the same,
  // stable c_pointer. The array belongs to the process-wide cache: never write to it or
  // release it. A failure creating the cache is kept and raised again on every later call.
  static const NM_INTEGER_8_ARRAY& c_string_literal(std::string_view text);

  // The text of the NUL-terminated C string at p's c_pointer, up to (not including) the first
  // zero byte; byte_count is not consulted. A null p raises "Feature call on void target.", a null
  // c_pointer fails a check.
  static std::string string_from_c_pointer(const NM_POINTER_BASE* p);
  static std::string string_from_c_pointer(const NM_POINTER_BASE& p) {
    return string_from_c_pointer(&p);
  }

  // The type id of the memory-model class of a pointer to (`is_pointer`) or an array of
  // elements of `element_type`. The basic element types, NM_ROUTINE and NM_VA_LIST map to their
  // rows (void only for pointers); arrays, pointers and structure classes map to the composite
  // classes "NM_ARRAY_POINTER [...]", "NM_POINTER_ARRAY [...]", "NM_CLASS_POINTER [...]" and so
  // on, whose id is looked up by name (-1 when the registry has no such class). Any other
  // element type (BOOLEAN, CHARACTER_8, void for arrays) raises "effective_type_id: " followed
  // by its registry name.
  static int32_t effective_type_id(bool is_pointer, const NM_TYPE& element_type);

  // The C library's standard error stream (stderr) as a structure pointer over SD_IO_FILE of
  // unknown extent: made on first use and kept for the run, the same object on every call. A
  // failure making it is kept and raised again on every later call. Defined with SD_IO_FILE in
  // the system library (brindle_system), which its callers link.
  static const NM_CLASS_POINTER<SD_IO_FILE>& c_stderr();
};

#endif
