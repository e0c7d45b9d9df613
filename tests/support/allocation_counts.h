// Counting of the C blocks a program takes and frees, for the tests and the benchmarks.
//
// An executable wired with the CMake function brindle_count_allocations() links
// allocation_counts.cc and has malloc, calloc, realloc and free wrapped at link time (--wrap),
// so every block that its own code and the libraries linked statically into it take and free
// passes through here; blocks taken inside shared libraries (libstdc++, libffi) do not. With
// the option CXX_TOO the executable also links counted_new.cc, which replaces operator new and
// delete by malloc and free, so that C++ allocations are counted as well (the benchmarks use
// it; a program that records blocks, below, must not: the record's own nodes would be counted).
//
// Two counts are kept: every block taken since the program started (malloc, calloc and
// realloc, whatever its size), and, between start_recording() and stop_recording(), each block
// that malloc or calloc took with the number of times it was freed since. A block that realloc
// moves is not followed by the record.
#ifndef BRINDLE_TESTS_SUPPORT_ALLOCATION_COUNTS_H
#define BRINDLE_TESTS_SUPPORT_ALLOCATION_COUNTS_H

#include <cstdint>

namespace allocation_counts {

// Blocks taken by malloc, calloc and realloc since the program started.
int64_t taken();

// Starts a new record (forgetting the previous one) and stops it.
void start_recording();
void stop_recording();

// How many times the block at p was freed while recording; -1 when it was not taken then.
int times_freed(uintptr_t p);
// Blocks taken (malloc or calloc) while recording.
int blocks_taken();
// Blocks taken while recording and not freed since.
int blocks_held();
// Makes the next calloc while recording fail (answer null).
void fail_next_calloc();

}  // namespace allocation_counts

#endif
