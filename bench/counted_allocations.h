// Counting allocation hooks for a benchmark executable: the C blocks the code under test takes
// (the target links with --wrap=malloc; defining COUNT_CALLOC_AND_REALLOC before the include
// counts calloc and realloc too, and then the target also links with --wrap=calloc,--wrap=realloc)
// and every C++ allocation. The replaced operator new takes its blocks from malloc, so the replaced
// operator delete frees them with free. Include it in exactly one file of the executable.
#ifndef BRINDLE_BENCH_COUNTED_ALLOCATIONS_H
#define BRINDLE_BENCH_COUNTED_ALLOCATIONS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
int64_t allocations = 0;

// counters[name] := the allocations since `before`, per iteration.
void report_allocations(benchmark::State& state, int64_t before, const std::string& name) {
  state.counters[name] = static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
}
}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  ++allocations;
  return __real_malloc(size);
}

#ifdef COUNT_CALLOC_AND_REALLOC
extern "C" void* __real_calloc(size_t n, size_t size);
extern "C" void* __real_realloc(void* p, size_t size);
extern "C" void* __wrap_calloc(size_t n, size_t size) {
  ++allocations;
  return __real_calloc(n, size);
}
extern "C" void* __wrap_realloc(void* p, size_t size) {
  ++allocations;
  return __real_realloc(p, size);
}
#endif

void* operator new(size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

#endif
