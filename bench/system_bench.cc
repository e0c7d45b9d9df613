// The system-header wrappers and the C library routine cells against the plain C calls: the
// wrappers should cost what the C call costs plus, for a pointer result, one small value object;
// the allocation routines run the wrappers directly (no libffi); sprintf pays for one libffi call
// per use. Each reports its allocations per operation (counter "allocs/op").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/counted_allocations.h"
#include "memory/nm_memory.h"
#include "memory/nm_tuple.h"
#include "system/s_stdio_static.h"
#include "system/s_stdlib_static.h"
#include "system/s_string_static.h"

namespace {

constexpr int32_t BLOCK = 64;

void BM_Memcpy_Reference(benchmark::State& state) {
  char source[BLOCK] = "tutorial.people";
  char destination[BLOCK];
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    void* result = std::memcpy(destination, source, BLOCK);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  report_allocations(state, before);
}

void BM_Memcpy(benchmark::State& state) {
  NM_INTEGER_8_ARRAY source = NM_UTILITIES::new_c_string("tutorial.people");
  NM_INTEGER_8_ARRAY full = nm_new_array<NM_INTEGER_8_ARRAY>({BLOCK});
  S_STRING_STATIC::memcpy(full, source, 16);
  NM_INTEGER_8_ARRAY destination = nm_new_array<NM_INTEGER_8_ARRAY>({BLOCK});
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    NM_VOID_POINTER result = S_STRING_STATIC::memcpy(destination, full, BLOCK);
    benchmark::DoNotOptimize(result.c_pointer);
    benchmark::ClobberMemory();
  }
  report_allocations(state, before);
}

void BM_Strlen_Reference(benchmark::State& state) {
  const char* text = "tutorial.people";
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    size_t length = std::strlen(text);
    benchmark::DoNotOptimize(length);
  }
  report_allocations(state, before);
}

void BM_Strlen(benchmark::State& state) {
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("tutorial.people");
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.c_pointer);
    int32_t length = S_STRING_STATIC::strlen(text);
    benchmark::DoNotOptimize(length);
  }
  report_allocations(state, before);
}

// The allocation path of the BSON hooks: malloc and free through their routine cells.
void BM_MallocFree_Reference(benchmark::State& state) {
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    void* block = std::malloc(128);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  report_allocations(state, before);
}

void BM_MallocFree(benchmark::State& state) {
  NM_ROUTINE& malloc_routine = S_STDLIB_STATIC::malloc_routine()->value();
  NM_ROUTINE& free_routine = S_STDLIB_STATIC::free_routine()->value();
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    NM_VOID_POINTER block =
        malloc_routine.pointer_call_as<S_STDLIB_STATIC::MALLOC_SIGNATURE>(uint32_t{128});
    benchmark::DoNotOptimize(block.c_pointer);
    free_routine.procedure_call_as<S_STDLIB_STATIC::FREE_SIGNATURE>(block);
  }
  report_allocations(state, before);
}

// A port number as text, the network layer's one use of sprintf.
void BM_Sprintf_Reference(benchmark::State& state) {
  char buffer[16];
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    int written = std::sprintf(buffer, "%d", 27017);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  report_allocations(state, before);
}

void BM_Sprintf(benchmark::State& state) {
  NM_INTEGER_8_ARRAY buffer = nm_new_array<NM_INTEGER_8_ARRAY>({16});
  const NM_INTEGER_8_ARRAY& format = NM_UTILITIES::c_string_literal("%d");
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    int32_t written = S_STDIO_STATIC::sprintf(nm_tuple(buffer, format, int32_t{27017}));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  report_allocations(state, before);
}

BENCHMARK(BM_Memcpy_Reference);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Strlen_Reference);
BENCHMARK(BM_Strlen);
BENCHMARK(BM_MallocFree_Reference);
BENCHMARK(BM_MallocFree);
BENCHMARK(BM_Sprintf_Reference);
BENCHMARK(BM_Sprintf);

}  // namespace
