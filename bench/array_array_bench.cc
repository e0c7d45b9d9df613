// Row access of a multi-dimension array (the decimal key table's use: copy the 4 bytes of row i)
// through NM_ARRAY_ARRAY against a plain C array of the same shape.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "memory/nm_array_array.h"

namespace {

constexpr int32_t ROWS = 1000;
constexpr int32_t WIDTH = 4;

void BM_ArrayArrayRowCopy_Reference(benchmark::State& state) {
  static char table[ROWS][WIDTH] = {};
  char text[WIDTH];
  for (auto _ : state) {
    for (int32_t i = 0; i < ROWS; ++i) {
      std::memcpy(text, table[i], WIDTH);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_ArrayArrayRowCopy(benchmark::State& state) {
  NM_ARRAY_ARRAY<int8_t> table;
  table.make({ROWS, WIDTH});
  for (int32_t i = 0; i < ROWS; ++i) table.item_at(i);  // rows are built once, on first use
  char text[WIDTH];
  for (auto _ : state) {
    for (int32_t i = 0; i < ROWS; ++i) {
      std::memcpy(text, table.item_at(i).c_pointer, WIDTH);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

}  // namespace

BENCHMARK(BM_ArrayArrayRowCopy_Reference);
BENCHMARK(BM_ArrayArrayRowCopy);
