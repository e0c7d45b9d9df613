#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "memory/real_96.h"

namespace {

REAL_96 real(long double x) {
  REAL_96 v;
  std::memcpy(v.value_address(), &x, 10);  // the number; padding stays zero
  return v;
}

TEST(Real96, FreshValueIsTwelveZeroBytes) {
  REAL_96 a;
  a.make();
  const uint8_t zeros[12] = {};
  EXPECT_EQ(std::memcmp(a.value_address(), zeros, 12), 0);
  EXPECT_TRUE(a.is_equal(REAL_96()));
}

TEST(Real96, ComparesAsX87ExtendedReals) {
  REAL_96 one = real(1.0L), two = real(2.0L);
  // Differ only beyond double precision: a comparison at 64-bit precision would call them equal.
  REAL_96 near_one = real(1.0L + std::numeric_limits<long double>::epsilon());
  EXPECT_TRUE(one < two);
  EXPECT_FALSE(two < one);
  EXPECT_TRUE(one < near_one);
  EXPECT_FALSE(one == near_one);
  EXPECT_TRUE(two > one);
  EXPECT_TRUE(one <= one);
  EXPECT_TRUE(two >= one);
}

TEST(Real96, NaNIsUnorderedAndZeroesAreEqual) {
  REAL_96 nan = real(std::numeric_limits<long double>::quiet_NaN());
  REAL_96 one = real(1.0L);
  // nan is in the list too, so it is also compared with itself.
  for (const REAL_96& other : {nan, one}) {
    EXPECT_FALSE(nan.is_equal(other));
    EXPECT_FALSE(nan.is_less(other));
    EXPECT_FALSE(other.is_less(nan));
  }
  REAL_96 plus_zero = real(0.0L), minus_zero = real(-0.0L);
  EXPECT_TRUE(plus_zero.is_equal(minus_zero));
  EXPECT_FALSE(plus_zero.is_less(minus_zero));
  EXPECT_FALSE(minus_zero.is_less(plus_zero));
}

TEST(Real96, PaddingTakesNoPartInComparison) {
  REAL_96 a = real(3.0L), b = real(3.0L);
  // Byte 10 is the first of the two that pad the 10-byte number to 12.
  static_cast<uint8_t*>(b.value_address())[10] = 0x55;
  EXPECT_TRUE(a.is_equal(b));
  EXPECT_TRUE(REAL_96::c_equal(a.value_address(), b.value_address()));
}

}  // namespace
