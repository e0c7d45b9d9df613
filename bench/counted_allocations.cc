/*
 * Counts the heap blocks a benchmark takes by replacing malloc, calloc and realloc through the
 * linker's --wrap option and sending operator new through malloc, then reports the growth of one
 * shared counter per iteration.
 */
#include "counted_allocations.h"

#include <cstdlib>
#include <new>

// The replaced operator new takes its blocks from malloc (counted there), so the replaced
// operator delete frees them with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
int64_t allocations = 0;
}

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) {
  ++allocations;
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  ++allocations;
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
  ++allocations;
  return __real_realloc(block, size);
}
}

void* operator new(size_t size) {
  // Not counted here, since the malloc call already is and a second increment would double the
  // figure; size 0 asks for 1 byte because malloc(0) may return null.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

int64_t counted_allocations() { return allocations; }

void report_allocations(benchmark::State& state, int64_t before) {
  state.counters["allocs/op"] =
      static_cast<double>(counted_allocations() - before) / static_cast<double>(state.iterations());
}
