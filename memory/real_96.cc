#include "memory/real_96.h"

#include <cstring>

namespace {
long double load(const void* address) {
  long double value;
  std::memcpy(&value, address, sizeof value);
  return value;
}
}  // namespace

// Both comparisons are the x87 unordered compare (fucomi): an unordered result, a NaN on either
// side, answers false.
bool REAL_96::c_equal(const void* a, const void* b) { return load(a) == load(b); }

bool REAL_96::c_less(const void* a, const void* b) { return load(a) < load(b); }
