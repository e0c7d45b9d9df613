// Counting of the C blocks a test takes and releases. A test executable that links
// counted_blocks.cc with --wrap=malloc,--wrap=calloc,--wrap=free sees every block that the code
// under test (the memory model and the records, linked statically) takes and frees; a test
// derived from COUNTED_BLOCKS records from its SetUp to its TearDown.
#ifndef BRINDLE_TESTS_MEMORY_COUNTED_BLOCKS_H
#define BRINDLE_TESTS_MEMORY_COUNTED_BLOCKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

class COUNTED_BLOCKS : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // How many times the block at p was freed while recording; -1 when it was not taken then.
  int times_freed(uintptr_t p) const;
  int times_freed(const void* p) const { return times_freed(reinterpret_cast<uintptr_t>(p)); }
  // Blocks taken (malloc or calloc) while recording.
  int blocks_taken() const;
  // Blocks taken while recording and not freed since.
  int blocks_held() const;
  // Makes the next calloc while recording fail (answer null).
  void fail_next_calloc();
};

#endif
