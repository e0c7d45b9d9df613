// The element parser: the element that starts at a position inside a document's bytes,
// bounds-checked, from the bytes alone (bytes in, element out), and the fixed-width and
// numeric readers of a parsed element.
//
// An element is readable when its key has its NUL before the end bound and its value, by the
// size its type gives, lies wholly before the end bound, with sane inner lengths (no negative
// length; a text ends with its NUL at its stated length; a sub-document has at least its 5
// bytes; the code and the scope of a code-with-scope element lie inside it). Anything else
// parses as the empty element, as a terminator does. Inline: the iterator's step and readers
// parse with it on every element.
#ifndef BRINDLE_BSON_BSON_ELEMENT_H
#define BRINDLE_BSON_BSON_ELEMENT_H

#include <cstdint>
#include <limits>
#include <type_traits>

#include "bson/pc_bson_type.h"
#include "memory/nm_bytes.h"

namespace bson_walk {

// The element under an iterator as far as it lies within its walk's bounds. The empty element
// (type 0, no key) stands for the end: nothing of it is readable.
struct ELEMENT {
  int32_t type = 0;             // the type byte, sign-extended; 0 at the end
  const char* key = nullptr;    // the key's first byte
  const char* value = nullptr;  // the value's first byte
  int32_t size = 0;             // value bytes; UNKNOWN_TYPE for an unknown type
  const char* end = nullptr;    // where the readable bytes end
};

// The sizes that are not sizes: an element of an unknown type (its size is not known, the step
// over it fails), and bytes that do not form a readable element.
constexpr int32_t UNKNOWN_TYPE = -1;
constexpr int32_t MALFORMED = -2;

// The length n of a text value at p (n counts the NUL that ends the text), or MALFORMED when
// the text does not lie within `available` bytes or does not end with its NUL.
inline int32_t text_length(const char* p, uint32_t available) {
  if (available < 4) return MALFORMED;
  const int32_t n = nm_read_le<int32_t>(p);
  if (n < 1 || static_cast<uint32_t>(n) > available - 4 || p[4 + n - 1] != 0) return MALFORMED;
  return n;
}

// The length of a sub-document at p, or MALFORMED when it is shorter than an empty document
// or does not lie within `available` bytes.
inline int32_t document_length(const char* p, uint32_t available) {
  if (available < 4) return MALFORMED;
  const int32_t n = nm_read_le<int32_t>(p);
  if (n < 5 || static_cast<uint32_t>(n) > available) return MALFORMED;
  return n;
}

// The number of value bytes of an element of a variable-size `type` whose value starts at
// `value` (the size that a step goes over), or MALFORMED when they do not lie within
// `available` bytes or their inner lengths are not sane.
int32_t variable_value_size(int32_t type, const char* value, uint32_t available);

// The value sizes by type byte (the byte read unsigned, 0 to 255): the size of a type whose
// values have a fixed size; VARIABLE for the types whose size variable_value_size works out
// from the value itself; UNKNOWN_TYPE for the bytes that are no type (19 to 127, and the
// negative ones). Both are negative, so that one unsigned comparison with the bytes left
// tells a fixed-size value that fits from everything else.
constexpr int8_t VARIABLE = -3;
struct VALUE_SIZES {
  int8_t of[256];
};
constexpr VALUE_SIZES value_sizes() {
  constexpr int8_t known[19] = {
      0,         // 0 end of document (not looked up)
      8,         // 1 double
      VARIABLE,  // 2 string
      VARIABLE,  // 3 embedded document
      VARIABLE,  // 4 array
      VARIABLE,  // 5 binary data
      0,         // 6 undefined
      12,        // 7 object id
      1,         // 8 boolean
      8,         // 9 UTC date-time
      0,         // 10 null
      VARIABLE,  // 11 regular expression
      VARIABLE,  // 12 DB pointer
      VARIABLE,  // 13 JavaScript code
      VARIABLE,  // 14 symbol
      VARIABLE,  // 15 code with scope
      4,         // 16 32-bit integer
      8,         // 17 timestamp
      8,         // 18 64-bit integer
  };
  VALUE_SIZES sizes{};
  for (int32_t byte = 0; byte < 256; ++byte)
    sizes.of[byte] = byte < 19 ? known[byte] : UNKNOWN_TYPE;
  return sizes;
}
inline constexpr VALUE_SIZES value_size_of_type = value_sizes();

// Makes `element` the empty element. Out of line: the parse of an element that turns out not
// to be readable calls it after storing what it had found (see parse_element_from).
[[gnu::noinline, gnu::cold]] inline void make_empty(ELEMENT& element) { element = ELEMENT(); }

// Fills `element` with the element at `position`, which lies at the lower bound of its walk or
// later (a step's position, or the first element of a document), within the upper bound `end`
// (every byte read lies before it), or with the empty element when there is none that is
// readable there (the terminator included). Nothing at or after `end` is read.
//
// Each part of the element is stored as soon as it is known, so that few values stay live
// across the key scan (i386 has few registers); an element found not to be readable is then
// overwritten with the empty one.
inline void parse_element_from(ELEMENT& element, const char* position, const char* end) {
  if (position >= end || *position == 0) {
    element = ELEMENT();
    return;
  }
  const int32_t type = static_cast<int8_t>(*position);
  const char* key = position + 1;
  element.type = type;
  element.key = key;
  element.end = end;
  // Keys are short: a plain scan is quicker than a call of memchr. When the last byte within
  // the bounds is a NUL (as a document's terminator is), the scan stops at a NUL before the end
  // without checking the end on every byte.
  const char* key_end = key;
  if (end[-1] == 0) [[likely]] {
    while (*key_end != 0) ++key_end;
  } else {
    while (key_end < end && *key_end != 0) ++key_end;
    if (key_end == end) return make_empty(element);
  }
  const char* value = key_end + 1;
  element.value = value;
  const uint32_t left = static_cast<uint32_t>(end - value);
  int32_t size = value_size_of_type.of[static_cast<uint8_t>(type)];
  if (static_cast<uint32_t>(size) > left) {
    // A variable size, an unknown type, or a fixed-size value cut by the end.
    if (size == VARIABLE) {
      if (type == PC_BSON_TYPE::BSON_STRING) {
        // The most common variable size, worked out here without a call.
        const int32_t n = text_length(value, left);
        size = n == MALFORMED ? MALFORMED : 4 + n;
      } else {
        size = variable_value_size(type, value, left);
      }
      if (size == MALFORMED) return make_empty(element);
    } else if (size != UNKNOWN_TYPE) {
      return make_empty(element);
    }
  }
  element.size = size;
}

// Fills `element` with the element at `position` within the bounds [begin, end) (elements
// start at `begin` or later, every byte read lies before `end`), or with the empty element
// when there is none that is readable there (the terminator included). Nothing outside the
// bounds is read.
inline void parse_element(ELEMENT& element, const char* position, const char* begin,
                          const char* end) {
  if (position < begin) {
    element = ELEMENT();
    return;
  }
  parse_element_from(element, position, end);
}

// What is left of the element's bytes from its value on.
inline uint32_t available(const ELEMENT& element) {
  return static_cast<uint32_t>(element.end - element.value);
}

// The value bytes from `offset` on as a T (copied, so unaligned values read correctly), or 0
// when they would cross the end.
template <class T>
T read_at(const ELEMENT& element, uint32_t offset) {
  const uint32_t left = available(element);
  if (left < offset || left - offset < sizeof(T)) return T{};
  return nm_read_le<T>(element.value, static_cast<int32_t>(offset));
}

// The C conversion of a double to an integer type, truncating toward zero. Out of range and
// NaN give the lowest value of the type, as the i386 conversion instructions do.
template <class T>
T truncated(double d) {
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  if (!(d > low - 1.0 && d < -low)) return std::numeric_limits<T>::min();
  return static_cast<T>(d);
}

// The double nearest to `value`. The x87 unit converts a 64-bit integer exactly into its 80-bit
// registers and a result left there would keep all 64 bits; storing it as a double rounds it
// to the nearest (ties to even). A 32-bit integer and every double read from a document are
// exact as doubles already.
inline double nearest_double(int64_t value) {
  volatile double stored = static_cast<double>(value);
  return stored;
}

// number_as for the types other than the 32-bit integer.
template <class T>
T wide_number_as(const ELEMENT& element) {
  switch (element.type) {
    case PC_BSON_TYPE::BSON_LONG:
      if constexpr (std::is_floating_point_v<T>) {
        return nearest_double(read_at<int64_t>(element, 0));
      } else {
        return static_cast<T>(read_at<int64_t>(element, 0));
      }
    case PC_BSON_TYPE::BSON_DOUBLE:
      if constexpr (std::is_floating_point_v<T>) {
        return read_at<double>(element, 0);
      } else {
        return truncated<T>(read_at<double>(element, 0));
      }
    default:
      return T{};
  }
}

// The value of a 32-bit integer, 64-bit integer or double element as a T (C conversions: a
// 64-bit integer keeps its low bits in a 32-bit one, a double truncates toward an integer);
// 0 for every other type. The 32-bit integer, the most common, is read in line.
template <class T>
[[gnu::always_inline]] inline T number_as(const ELEMENT& element) {
  if (element.type == PC_BSON_TYPE::BSON_INT) return static_cast<T>(read_at<int32_t>(element, 0));
  return wide_number_as<T>(element);
}

}  // namespace bson_walk

#endif
