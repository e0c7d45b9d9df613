// Element types of the typed pointers and arrays: one row per C type a pointer can point to.
//
// For each element type G, NM_ELEMENT<G> gives the element size, the registry name of G, the
// stem of the pointer and array class names, and the element read and write: one load or store
// of the element's width in native (little-endian) byte order, with no alignment requirement
// and no check. The rows over object element types (void, NM_VA_LIST, NM_ROUTINE) are defined
// with those classes.
#ifndef BRINDLE_MEMORY_NM_ELEMENT_H
#define BRINDLE_MEMORY_NM_ELEMENT_H

#include <cstdint>
#include <cstring>

#include "memory/nm_failure.h"
#include "memory/nm_type.h"
#include "memory/real_96.h"

template <class G>
struct NM_ELEMENT;

// A row whose element is a plain C scalar of its own width.
template <class G, int32_t Size>
struct NM_SCALAR_ELEMENT {
  using value_type = G;
  static constexpr int32_t SIZE = Size;
  static value_type read(const void* address) {
    G value;
    std::memcpy(&value, address, sizeof value);
    return value;
  }
  static void write(void* address, value_type value) { std::memcpy(address, &value, sizeof value); }
};

#define NM_SCALAR_ROW(CTYPE, STEM_TEXT)                                \
  template <>                                                          \
  struct NM_ELEMENT<CTYPE> : NM_SCALAR_ELEMENT<CTYPE, sizeof(CTYPE)> { \
    static constexpr const char* NAME = STEM_TEXT;                     \
    static constexpr const char* STEM = STEM_TEXT;                     \
  };                                                                   \
  template <>                                                          \
  struct NM_TYPE_OF<CTYPE> {                                           \
    static const NM_TYPE& get() {                                      \
      static const NM_TYPE& type = nm_basic_type(STEM_TEXT);           \
      return type;                                                     \
    }                                                                  \
  };

NM_SCALAR_ROW(int8_t, "INTEGER_8")
NM_SCALAR_ROW(uint8_t, "NATURAL_8")
NM_SCALAR_ROW(int16_t, "INTEGER_16")
NM_SCALAR_ROW(uint16_t, "NATURAL_16")
NM_SCALAR_ROW(int32_t, "INTEGER_32")
NM_SCALAR_ROW(uint32_t, "NATURAL_32")
NM_SCALAR_ROW(int64_t, "INTEGER_64")
NM_SCALAR_ROW(uint64_t, "NATURAL_64")
NM_SCALAR_ROW(float, "REAL_32")
NM_SCALAR_ROW(double, "REAL_64")
#undef NM_SCALAR_ROW

// Truth value: one byte, written as 1 or 0, read as true whenever it is not 0.
template <>
struct NM_ELEMENT<bool> {
  using value_type = bool;
  static constexpr int32_t SIZE = 1;
  static constexpr const char* NAME = "BOOLEAN";
  static constexpr const char* STEM = "BOOLEAN";
  static bool read(const void* address) { return *static_cast<const uint8_t*>(address) != 0; }
  static void write(void* address, bool value) { *static_cast<uint8_t*>(address) = value ? 1 : 0; }
};
template <>
struct NM_TYPE_OF<bool> {
  static const NM_TYPE& get() {
    static const NM_TYPE& type = nm_basic_type("BOOLEAN");
    return type;
  }
};

// The C long double: a fresh REAL_96 holding a copy of the 12 bytes; stores copy 12 bytes.
template <>
struct NM_ELEMENT<REAL_96> {
  using value_type = REAL_96;
  static constexpr int32_t SIZE = REAL_96::SIZE;
  static constexpr const char* NAME = "REAL_96";
  static constexpr const char* STEM = "REAL_96";
  static REAL_96 read(const void* address) {
    REAL_96 value;
    std::memcpy(value.value_address(), address, SIZE);
    return value;
  }
  static void write(void* address, const REAL_96& value) {
    std::memcpy(address, value.value_address(), SIZE);
  }
};
template <>
struct NM_TYPE_OF<REAL_96> {
  static const NM_TYPE& get() {
    static const NM_TYPE& type = nm_basic_type("REAL_96");
    return type;
  }
};

// The universal base type, C void: one byte wide for the arithmetic; a void pointer cannot be
// read or written through, it must be cast to a typed pointer first.
struct NM_VOID_VALUE {};
template <>
struct NM_ELEMENT<void> {
  using value_type = NM_VOID_VALUE;
  static constexpr int32_t SIZE = 1;
  static constexpr const char* NAME = "ANY";
  static constexpr const char* STEM = "VOID";
  [[noreturn]] static value_type read(const void*) { nm_check_failed(); }
  [[noreturn]] static void write(void*, const value_type&) { nm_check_failed(); }
};
template <>
struct NM_TYPE_OF<void> {
  static const NM_TYPE& get() { return nm_any_type(); }
};

// Basic types that have no pointer class; known to the registry so that refusing them can name
// them.
template <>
struct NM_TYPE_OF<char> {
  static const NM_TYPE& get() {
    static const NM_TYPE& type = nm_basic_type("CHARACTER_8");
    return type;
  }
};
template <>
struct NM_TYPE_OF<char32_t> {
  static const NM_TYPE& get() {
    static const NM_TYPE& type = nm_basic_type("CHARACTER_32");
    return type;
  }
};

#endif
