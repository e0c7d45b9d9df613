// A test fixture that records the C blocks the code under test takes and frees, from its SetUp
// to its TearDown (allocation_counts.h; the test executable is wired with
// brindle_count_allocations()).
#ifndef BRINDLE_TESTS_SUPPORT_COUNTED_BLOCKS_H
#define BRINDLE_TESTS_SUPPORT_COUNTED_BLOCKS_H

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/allocation_counts.h"

class COUNTED_BLOCKS : public testing::Test {
 protected:
  void SetUp() override { allocation_counts::start_recording(); }
  void TearDown() override { allocation_counts::stop_recording(); }

  // How many times the block at p was freed while recording; -1 when it was not taken then.
  int times_freed(uintptr_t p) const { return allocation_counts::times_freed(p); }
  int times_freed(const void* p) const { return times_freed(reinterpret_cast<uintptr_t>(p)); }
  // Blocks taken (malloc or calloc) while recording.
  int blocks_taken() const { return allocation_counts::blocks_taken(); }
  // Blocks taken while recording and not freed since.
  int blocks_held() const { return allocation_counts::blocks_held(); }
  // Makes the next calloc while recording fail (answer null).
  void fail_next_calloc() { allocation_counts::fail_next_calloc(); }
};

#endif
