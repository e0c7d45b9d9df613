// Element access and pointer stepping through the memory model against plain C++.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memory/nm_memory.h"

namespace {

// Elements per buffer, so one pass covers 4096 bytes of int8_t or 16384 bytes of int32_t.
constexpr int32_t N = 4096;

// Addresses are made opaque through DoNotOptimize's read-only form: its read-write form's
// "+m,r" constraint lets GCC give the i386 memory alternative separate input and output slots,
// and the address read after it is then an uninitialised slot.

void BM_ByteRead_Reference(benchmark::State& state) {
  std::vector<int8_t> buffer(N, 1);
  const int8_t* p = buffer.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i) sum += p[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * N);
}

void BM_ByteRead(benchmark::State& state) {
  auto array = nm_new_array<NM_INTEGER_8_ARRAY>({N});
  for (int32_t i = 0; i < N; ++i) array.put_at(1, i);
  NM_INTEGER_8_POINTER p = array.plus(0);
  benchmark::DoNotOptimize(static_cast<const void*>(p.c_pointer));
  for (auto _ : state) {
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i) sum += p.item_at(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * N);
}

// The loops work on a local pointer made from an escaped base address: a pointer whose own address
// escaped would have to be reloaded after every store through a byte-wide type.
void BM_ByteWrite_Reference(benchmark::State& state) {
  std::vector<int8_t> buffer(N);
  void* base = buffer.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    int8_t* p = static_cast<int8_t*>(base);
    // The cast keeps the low 8 bits of i, so i = 200 is stored as -56.
    for (int32_t i = 0; i < N; ++i) p[i] = static_cast<int8_t>(i);
    // Makes the stores count as observed; otherwise a pass could be dropped because the next one
    // overwrites the same bytes.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * N);
}

void BM_ByteWrite(benchmark::State& state) {
  auto array = nm_new_array<NM_INTEGER_8_ARRAY>({N});
  void* base = array.c_pointer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    // Made anew from the raw address in each pass, like the reference's cast, so its cost is timed
    // too, spread over 4096 stores.
    auto p = nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(base, N);
    for (int32_t i = 0; i < N; ++i) p.put_at(static_cast<int8_t>(i), i);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * N);
}

void BM_Int32Read_Reference(benchmark::State& state) {
  std::vector<int32_t> buffer(N, 3);
  const int32_t* p = buffer.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i) sum += p[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * N * 4);
}

void BM_Int32Read(benchmark::State& state) {
  auto array = nm_new_array<NM_INTEGER_32_ARRAY>({N});
  for (int32_t i = 0; i < N; ++i) array.put_at(3, i);
  NM_INTEGER_32_POINTER p = array.plus(0);
  benchmark::DoNotOptimize(static_cast<const void*>(p.c_pointer));
  for (auto _ : state) {
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i) sum += p.item_at(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * N * 4);
}

void BM_Int32Write_Reference(benchmark::State& state) {
  std::vector<int32_t> buffer(N);
  void* base = buffer.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    int32_t* p = static_cast<int32_t*>(base);
    for (int32_t i = 0; i < N; ++i) p[i] = i;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * N * 4);
}

void BM_Int32Write(benchmark::State& state) {
  auto array = nm_new_array<NM_INTEGER_32_ARRAY>({N});
  void* base = array.c_pointer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    auto p = nm_from_pointer_and_count<NM_INTEGER_32_POINTER>(base, N);
    // put_at takes the value first and the index second; here both are i, so a swap would go
    // unnoticed.
    for (int32_t i = 0; i < N; ++i) p.put_at(i, i);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * N * 4);
}

// Walking a buffer by stepping the pointer itself (p = p + 1; *p), as the BSON code does.
void BM_PlusStep_Reference(benchmark::State& state) {
  std::vector<int8_t> buffer(N, 1);
  for (auto _ : state) {
    const int8_t* p = buffer.data();
    benchmark::DoNotOptimize(static_cast<const void*>(p));
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i, ++p) sum += *p;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * N);
}

void BM_PlusStep(benchmark::State& state) {
  auto array = nm_new_array<NM_INTEGER_8_ARRAY>({N});
  for (int32_t i = 0; i < N; ++i) array.put_at(1, i);
  for (auto _ : state) {
    NM_INTEGER_8_POINTER p = array.plus(0);
    benchmark::DoNotOptimize(static_cast<const void*>(p.c_pointer));
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i, p = p.plus(1)) sum += p.item();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * N);
}

// Benchmarks run in the order they are registered, so each reference is reported directly above
// its counterpart.
BENCHMARK(BM_ByteRead_Reference);
BENCHMARK(BM_ByteRead);
BENCHMARK(BM_ByteWrite_Reference);
BENCHMARK(BM_ByteWrite);
BENCHMARK(BM_Int32Read_Reference);
BENCHMARK(BM_Int32Read);
BENCHMARK(BM_Int32Write_Reference);
BENCHMARK(BM_Int32Write);
BENCHMARK(BM_PlusStep_Reference);
BENCHMARK(BM_PlusStep);

}  // namespace
