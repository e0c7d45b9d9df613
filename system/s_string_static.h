// The functions of string.h that the client library calls: the plain C forms (c_strlen ...)
// and the memory-model wrappers (strlen ...).
//
// An empty class: the classes that call these functions derive from it and call them on
// themselves, so every operation is static. The wrappers take pointer arguments as memory-model
// objects (S_POINTER_ARGUMENT) and pass their c_pointer; a pointer result is a new pointer object
// of unknown extent (2147483647) over the returned address. Nothing is copied, checked or freed.
//
// The eight header classes (S_STRING_STATIC, S_STDLIB_STATIC, S_STDIO_STATIC ...) have no base
// of their own: each class that inherits them also inherits NM_UTILITIES (itself or through its
// unit class), and a common NM_UTILITIES base under every header class would make that
// inheritance ambiguous and stop the empty bases from sharing an address.
#ifndef BRINDLE_SYSTEM_S_STRING_STATIC_H
#define BRINDLE_SYSTEM_S_STRING_STATIC_H

#include <cstdint>
#include <cstring>

#include "memory/nm_pointer.h"
#include "system/s_pointer_argument.h"

class S_STRING_STATIC {
 public:
  static size_t c_strlen(const char* s) { return ::strlen(s); }
  static int c_strcmp(const char* s1, const char* s2) { return ::strcmp(s1, s2); }
  static char* c_strcpy(char* dest, const char* src) { return ::strcpy(dest, src); }
  static char* c_strncpy(char* dest, const char* src, size_t n) { return ::strncpy(dest, src, n); }
  static void* c_memcpy(void* dest, const void* src, size_t n) { return ::memcpy(dest, src, n); }
  static void* c_memset(void* s, int c, size_t n) { return ::memset(s, c, n); }
  static char* c_strerror(int errnum) { return ::strerror(errnum); }

  // The length of the NUL-terminated text at s; s's byte_count is not consulted.
  static int32_t strlen(S_POINTER_ARGUMENT s) {
    return static_cast<int32_t>(c_strlen(s.as<char>()));
  }
  static int32_t strcmp(S_POINTER_ARGUMENT s1, S_POINTER_ARGUMENT s2) {
    return c_strcmp(s1.as<char>(), s2.as<char>());
  }
  // Answer a new pointer over dest's address, not dest itself.
  static NM_INTEGER_8_POINTER strcpy(S_POINTER_ARGUMENT dest, S_POINTER_ARGUMENT src) {
    return nm_pointer_over<NM_INTEGER_8_POINTER>(c_strcpy(dest.as<char>(), src.as<char>()));
  }
  static NM_INTEGER_8_POINTER strncpy(S_POINTER_ARGUMENT dest, S_POINTER_ARGUMENT src, uint32_t n) {
    return nm_pointer_over<NM_INTEGER_8_POINTER>(c_strncpy(dest.as<char>(), src.as<char>(), n));
  }
  static NM_VOID_POINTER memcpy(S_POINTER_ARGUMENT dest, S_POINTER_ARGUMENT src, uint32_t n) {
    return nm_pointer_over<NM_VOID_POINTER>(c_memcpy(dest.c_pointer(), src.c_pointer(), n));
  }
  static NM_VOID_POINTER memset(S_POINTER_ARGUMENT s, int32_t c, uint32_t n) {
    return nm_pointer_over<NM_VOID_POINTER>(c_memset(s.c_pointer(), c, n));
  }
  // The C library's text for errnum; the text belongs to the C library (a later call may
  // overwrite it). A new pointer object on every call.
  static NM_INTEGER_8_POINTER strerror(int32_t errnum) {
    return nm_pointer_over<NM_INTEGER_8_POINTER>(c_strerror(errnum));
  }
};

#endif
