// Function-pointer calls through NM_ROUTINE against direct calls, with the allocations each
// call makes (counter "allocs/op", counted_allocations.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/counted_allocations.h"
#include "memory/nm_memory.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"

namespace {

// Times three kinds of call, each as a pair: a direct call through a C++ function pointer and the
// same call through an NM_ROUTINE with its arguments in a tuple. The pairs cover a C library
// function taking a pointer, a C function of eight integers, and a C++ function that answers a
// pointer object. Each benchmark does its setup, notes the allocation count, runs the loop and
// reports the difference per iteration.
const char* const TEXT = "a text of some thirty-two bytes.";

void BM_StrlenCall_Reference(benchmark::State& state) {
  // The pointer itself is volatile, so it is reloaded for each call and the compiler can neither
  // inline strlen nor fold its result.
  size_t (*volatile function)(const char*) = &std::strlen;
  const char* text = TEXT;
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    int32_t length = static_cast<int32_t>(function(text));
    benchmark::DoNotOptimize(length);
  }
  report_allocations(state, before);
}

void BM_StrlenCall(benchmark::State& state) {
  NM_ROUTINE routine = nm_from_pointer<NM_ROUTINE>(reinterpret_cast<void*>(&std::strlen));
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string(TEXT);
  // Read after the routine and the text exist, so their setup stays out of "allocs/op".
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    // The tuple is built inside the loop on purpose: packing the arguments is part of the cost of
    // such a call.
    int32_t length = routine.integer_32_call(nm_tuple(text));
    benchmark::DoNotOptimize(length);
  }
  report_allocations(state, before);
}

// A C function of eight 32-bit arguments: the most a call passes without a heap block.
extern "C" int32_t routine_bench_sum8(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                      int32_t f, int32_t g, int32_t h) {
  return a + b + c + d + e + f + g + h;
}

void BM_EightArgumentCall_Reference(benchmark::State& state) {
  int32_t (*volatile function)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t) = &routine_bench_sum8;
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    // The arguments add up to 36; the volatile pointer keeps that sum from being computed at
    // compile time.
    int32_t sum = function(1, 2, 3, 4, 5, 6, 7, 8);
    benchmark::DoNotOptimize(sum);
  }
  report_allocations(state, before);
}

void BM_EightArgumentCall(benchmark::State& state) {
  NM_ROUTINE routine = nm_from_pointer<NM_ROUTINE>(reinterpret_cast<void*>(&routine_bench_sum8));
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    int32_t sum = routine.integer_32_call(nm_tuple(int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4},
                                                   int32_t{5}, int32_t{6}, int32_t{7}, int32_t{8}));
    benchmark::DoNotOptimize(sum);
  }
  report_allocations(state, before);
}

// The wrapper a routine cell holds: answers a pointer object over a block of `size` bytes (a
// fixed block here, so the figures show the call alone).
alignas(8) unsigned char block[256];
// Successive answers all point at the same block, so an earlier one is overwritten by writes
// through a later one. The size is not checked against the 256 bytes; the benchmarks ask for 128.
NM_VOID_POINTER fixed_allocator(uint32_t size) {
  return nm_from_pointer_and_count<NM_VOID_POINTER>(block, static_cast<int32_t>(size));
}

void BM_RoutinePointerCall_Reference(benchmark::State& state) {
  NM_VOID_POINTER (*volatile function)(uint32_t) = &fixed_allocator;
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    NM_VOID_POINTER answer = function(128);
    benchmark::DoNotOptimize(answer.c_pointer);
  }
  report_allocations(state, before);
}

void BM_RoutinePointerCall(benchmark::State& state) {
  // Unlike the two C functions, which are wrapped from a bare address, this one goes in as a
  // routine object that carries its C++ signature.
  NM_ROUTINE routine =
      nm_from_routine(nm_routine_object<NM_VOID_POINTER(uint32_t)>(&fixed_allocator));
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    // The argument is spelled uint32_t to match the signature given to the routine object.
    NM_VOID_POINTER answer = routine.pointer_call(nm_tuple(uint32_t{128}));
    benchmark::DoNotOptimize(answer.c_pointer);
  }
  report_allocations(state, before);
}

}  // namespace

// Benchmarks run in the order registered, so each reference is printed right above its
// counterpart.
BENCHMARK(BM_StrlenCall_Reference);
BENCHMARK(BM_StrlenCall);
BENCHMARK(BM_EightArgumentCall_Reference);
BENCHMARK(BM_EightArgumentCall);
BENCHMARK(BM_RoutinePointerCall_Reference);
BENCHMARK(BM_RoutinePointerCall);
