// Counting of allocations for the benchmarks: a benchmark executable that links
// counted_allocations.cc with --wrap=malloc,--wrap=calloc,--wrap=realloc counts every C block
// that its own code and the memory model (linked statically) take, and every C++ allocation
// (operator new is replaced). A benchmark reports the count per iteration as its counter
// "allocs/op".
#ifndef BRINDLE_BENCH_COUNTED_ALLOCATIONS_H
#define BRINDLE_BENCH_COUNTED_ALLOCATIONS_H

#include <benchmark/benchmark.h>

#include <cstdint>

// Allocations counted since the program started.
int64_t counted_allocations();

// Sets the counter "allocs/op" of `state`: the allocations since `before` per iteration.
void report_allocations(benchmark::State& state, int64_t before);

#endif
