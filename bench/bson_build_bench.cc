// Building the demo's document {"_id": new object id, "name": "Ann Example", "age": 31}: start,
// three appends, finish and release, through the document record against a plain C++ encoder
// that writes the same bytes with the same checks (key and value UTF-8 validation, the '.' and
// '$' key rules, object-id generation from the time, a per-run random word and a counter).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/counted_allocations.h"
#include "bench/plain_person.h"
#include "bson/pd_bson.h"
#include "memory/nm_memory.h"

namespace {

void BM_BuildPerson_Reference(benchmark::State& state) {
  PLAIN_DOCUMENT d{};
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    plain_build_person(d);
    benchmark::DoNotOptimize(d.buffer);
    benchmark::ClobberMemory();
    std::free(d.buffer);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_BuildPerson_Reference);

// --- Through the document record -----------------------------------------------------------

void BM_BuildPerson(benchmark::State& state) {
  // The keys and the name are C string literals: fixed addresses in C, looked up once here.
  const NM_INTEGER_8_ARRAY& id_key = NM_UTILITIES::c_string_literal("_id");
  const NM_INTEGER_8_ARRAY& name_key = NM_UTILITIES::c_string_literal("name");
  const NM_INTEGER_8_ARRAY& name = NM_UTILITIES::c_string_literal("Ann Example");
  const NM_INTEGER_8_ARRAY& age_key = NM_UTILITIES::c_string_literal("age");
  PD_BSON document = nm_new_struct<PD_BSON>();
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    document.start_document();
    document.append_new_object_id(id_key);
    document.append_string_element(name_key, name);
    document.append_int32_element(age_key, 31);
    document.finish_document();
    benchmark::DoNotOptimize(document.buffer_pointer().c_pointer);
    benchmark::ClobberMemory();
    document.release_document();
  }
  report_allocations(state, before);
}
BENCHMARK(BM_BuildPerson);

}  // namespace
