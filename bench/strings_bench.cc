// C strings through the memory model against plain C++: the cached literal of a text (what a C
// string literal costs in C, and what a plain hash lookup costs), and a fresh C string.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "memory/nm_memory.h"

namespace {

// Texts of the kind the client library asks for on every call: key names, format strings.
constexpr std::string_view TEXTS[] = {"$cmd", "ismaster", "getlasterror", "%s.%s",
                                      "_id",  "ok",       "errmsg",       "tutorial.people"};
constexpr size_t TEXT_COUNT = std::size(TEXTS);

// In C the literal is an address fixed at link time.
void BM_CStringLiteral_Reference(benchmark::State& state) {
  static const char* const literals[] = {"$cmd", "ismaster", "getlasterror", "%s.%s",
                                         "_id",  "ok",       "errmsg",       "tutorial.people"};
  size_t k = 0;
  for (auto _ : state) {
    const char* p = literals[k];
    benchmark::DoNotOptimize(p);
    k = (k + 1) % TEXT_COUNT;
  }
}

void BM_CStringLiteral(benchmark::State& state) {
  for (std::string_view text : TEXTS) NM_UTILITIES::c_string_literal(text);
  size_t k = 0;
  for (auto _ : state) {
    void* p = NM_UTILITIES::c_string_literal(TEXTS[k]).c_pointer;
    benchmark::DoNotOptimize(p);
    k = (k + 1) % TEXT_COUNT;
  }
}

// The same lookup in a plain hash table from text to C string, without the memory model.
void BM_CStringLookup_Reference(benchmark::State& state) {
  struct HASH {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::string, HASH, std::equal_to<>> cache;
  for (std::string_view text : TEXTS) cache.emplace(text, text);
  size_t k = 0;
  for (auto _ : state) {
    const char* p = cache.find(TEXTS[k])->second.c_str();
    benchmark::DoNotOptimize(p);
    k = (k + 1) % TEXT_COUNT;
  }
}

void BM_CStringLookup(benchmark::State& state) { BM_CStringLiteral(state); }

void BM_NewCString_Reference(benchmark::State& state) {
  std::string_view text = TEXTS[7];
  for (auto _ : state) {
    char* p = static_cast<char*>(std::calloc(text.size() + 1, 1));
    std::memcpy(p, text.data(), text.size());
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_NewCString(benchmark::State& state) {
  std::string_view text = TEXTS[7];
  for (auto _ : state) {
    NM_INTEGER_8_ARRAY array = NM_UTILITIES::new_c_string(text);
    benchmark::DoNotOptimize(array.c_pointer);
  }
}

}  // namespace

BENCHMARK(BM_CStringLiteral_Reference);
BENCHMARK(BM_CStringLiteral);
BENCHMARK(BM_CStringLookup_Reference);
BENCHMARK(BM_CStringLookup);
BENCHMARK(BM_NewCString_Reference);
BENCHMARK(BM_NewCString);
