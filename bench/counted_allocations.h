// The memory counters of the benchmarks: "allocs/op", the blocks taken per iteration, C blocks
// and C++ allocations alike (the executable is wired with brindle_count_allocations(...
// CXX_TOO)), and the resident set that the growth counters are read from.
#ifndef BRINDLE_BENCH_COUNTED_ALLOCATIONS_H
#define BRINDLE_BENCH_COUNTED_ALLOCATIONS_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "tests/support/allocation_counts.h"

// Allocations counted since the program started.
inline int64_t counted_allocations() { return allocation_counts::taken(); }

// Sets the counter "allocs/op" of `state`: the allocations since `before` per iteration.
inline void report_allocations(benchmark::State& state, int64_t before) {
  state.counters["allocs/op"] = static_cast<double>(allocation_counts::taken() - before) /
                                static_cast<double>(state.iterations());
}

// The resident set of the process in KiB (0 when /proc cannot tell).
inline int64_t resident_kib() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#endif
