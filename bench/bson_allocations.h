// Counting the allocations a benchmark's operation makes (counter "allocs/op"): the C blocks
// taken with malloc, calloc and realloc by the code linked into the benchmark (the target links
// with --wrap for the three) and every C++ allocation. Both halves of a pair report it, so the
// reference shows what plain C++ needs for the same work.
#ifndef BRINDLE_BENCH_BSON_ALLOCATIONS_H
#define BRINDLE_BENCH_BSON_ALLOCATIONS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bson_allocations {
inline int64_t count = 0;
}

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t n, size_t size);
extern "C" void* __real_realloc(void* block, size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  ++bson_allocations::count;
  return __real_malloc(size);
}
extern "C" void* __wrap_calloc(size_t n, size_t size) {
  ++bson_allocations::count;
  return __real_calloc(n, size);
}
extern "C" void* __wrap_realloc(void* block, size_t size) {
  ++bson_allocations::count;
  return __real_realloc(block, size);
}

void* operator new(size_t size) {
  ++bson_allocations::count;
  if (void* block = __real_malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace bson_allocations {

// Counts from its making to its destruction, then reports per iteration of `state`.
class PER_OPERATION {
 public:
  explicit PER_OPERATION(benchmark::State& state) : state_(state), before_(count) {}
  ~PER_OPERATION() {
    state_.counters["allocs/op"] =
        static_cast<double>(count - before_) / static_cast<double>(state_.iterations());
  }

 private:
  benchmark::State& state_;
  int64_t before_;
};

}  // namespace bson_allocations

#endif
