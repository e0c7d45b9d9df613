// The counter "allocs/op" of a benchmark: the blocks taken per iteration, C blocks and C++
// allocations alike (the executable is wired with brindle_count_allocations(... CXX_TOO)).
#ifndef BRINDLE_BENCH_COUNTED_ALLOCATIONS_H
#define BRINDLE_BENCH_COUNTED_ALLOCATIONS_H

#include <benchmark/benchmark.h>

#include <cstdint>

#include "tests/support/allocation_counts.h"

// Allocations counted since the program started.
inline int64_t counted_allocations() { return allocation_counts::taken(); }

// Sets the counter "allocs/op" of `state`: the allocations since `before` per iteration.
inline void report_allocations(benchmark::State& state, int64_t before) {
  state.counters["allocs/op"] = static_cast<double>(allocation_counts::taken() - before) /
                                static_cast<double>(state.iterations());
}

#endif
