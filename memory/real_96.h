// REAL_96: the C long double of i386 Linux as a value: an x87 80-bit extended-precision number
// in 12 bytes (significand and sign/exponent in bytes 0 to 9, two bytes of padding). The memory
// model only copies the 12 bytes to and from C memory and compares values; it offers no
// arithmetic.
#ifndef BRINDLE_MEMORY_REAL_96_H
#define BRINDLE_MEMORY_REAL_96_H

#include <array>
#include <cstdint>

static_assert(sizeof(long double) == 12, "REAL_96 is the 12-byte long double of i386");

class REAL_96 {
 public:
  static constexpr int32_t SIZE = 12;

  // The value +0.0: twelve zero bytes.
  REAL_96() = default;
  void make() { data_.fill(0); }

  // The address of the 12 bytes, for copying them to or from C memory and handing them to libffi.
  void* value_address() { return data_.data(); }
  const void* value_address() const { return data_.data(); }

  // Ordered x87 comparisons: false whenever either side is a NaN; +0.0 equals -0.0.
  bool is_less(const REAL_96& other) const {
    return c_less(value_address(), other.value_address());
  }
  bool is_equal(const REAL_96& other) const {
    return c_equal(value_address(), other.value_address());
  }
  static bool c_equal(const void* a, const void* b);
  static bool c_less(const void* a, const void* b);

  friend bool operator==(const REAL_96& a, const REAL_96& b) { return a.is_equal(b); }
  friend bool operator<(const REAL_96& a, const REAL_96& b) { return a.is_less(b); }
  friend bool operator>(const REAL_96& a, const REAL_96& b) { return b.is_less(a); }
  friend bool operator<=(const REAL_96& a, const REAL_96& b) {
    return a.is_less(b) || a.is_equal(b);
  }
  friend bool operator>=(const REAL_96& a, const REAL_96& b) { return b <= a; }

 private:
  alignas(4) std::array<uint8_t, SIZE> data_{};
};

#endif
