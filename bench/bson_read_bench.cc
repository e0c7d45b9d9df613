// Reading the demo's document {"_id": object id, "name": "Ann Example", "age": 31}.
//
// Iterate: a start, then every element stepped onto and its value read with the typed reader
// of its type (object id pointer, text, 32-bit integer), through the iterator record against a
// plain C++ reader that makes the same bounds checks (the key's NUL and the value within the
// document, a text ending with its NUL at its length).
//
// RecordStarts: 1,000,000 starts, each followed by one step, over the records of one C array
// (8-byte records, as C code keeps iterators in an array) over one document, through an
// iterator object made over each record against a plain C++ start and step over raw records
// that makes the same bounds checks. Counters: the growth of the resident set over the starts
// (rss_growth_KiB; every page of the array is written before), and the time of the first 1,000
// starts and of 1,000 starts over further records after all the others (first_1000_us,
// later_1000_us): a start costs the same however many records were walked before.
//
// Print: the printer's output of the document to /dev/null through the printf hook (the C
// library's printf, which the printer calls directly with the C values of each piece) against
// the calls a C compiler makes of the same printf statements: putchar for a tab or a newline,
// printf for a piece with a format. Standard output is fully buffered here, so the figures
// show the cost of the calls rather than one write(2) per piece.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/counted_allocations.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_bytes.h"
#include "memory/nm_memory.h"

namespace {

// The demo document as the builder writes it.
const unsigned char demo_document[] = {
    0x35, 0x00, 0x00, 0x00,                                                  // length 53
    0x07, '_',  'i',  'd',  0x00,                                            // object id
    0x5f, 0x5e, 0x10, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11,  //
    0x02, 'n',  'a',  'm',  'e',  0x00, 0x0c, 0x00, 0x00, 0x00,              // string
    'A',  'n',  'n',  ' ',  'E',  'x',  'a',  'm',  'p',  'l',  'e',  0x00,  //
    0x10, 'a',  'g',  'e',  0x00, 0x1f, 0x00, 0x00, 0x00,                    // int32 31
    0x00,                                                                    // terminator
};

// --- The plain reader ----------------------------------------------------------------------

struct PLAIN_ELEMENT {
  int32_t type;
  const char* key;
  const char* value;
  int32_t size;
};

// The element at p if it lies before `end`; type 0 otherwise.
PLAIN_ELEMENT plain_element(const char* p, const char* end) {
  PLAIN_ELEMENT e{0, nullptr, nullptr, 0};
  if (p >= end || *p == 0) return e;
  const char* key_end =
      static_cast<const char*>(std::memchr(p + 1, 0, static_cast<size_t>(end - p - 1)));
  if (key_end == nullptr) return e;
  const char* value = key_end + 1;
  const uint32_t available = static_cast<uint32_t>(end - value);
  int32_t size;
  switch (*p) {
    case PC_BSON_TYPE::BSON_OID:
      size = 12;
      break;
    case PC_BSON_TYPE::BSON_INT:
      size = 4;
      break;
    case PC_BSON_TYPE::BSON_STRING: {
      int32_t n;
      if (available < 4) return e;
      std::memcpy(&n, value, 4);
      if (n < 1 || static_cast<uint32_t>(n) > available - 4 || value[4 + n - 1] != 0) return e;
      size = 4 + n;
      break;
    }
    default:
      return e;
  }
  if (static_cast<uint32_t>(size) > available) return e;
  return PLAIN_ELEMENT{*p, p + 1, value, size};
}

// Calls visit(e) for every element of the document at `data`, in order.
template <class VISIT>
void plain_walk(const char* data, VISIT&& visit) {
  int32_t length;
  std::memcpy(&length, data, 4);
  const char* end = data + length;
  for (PLAIN_ELEMENT e = plain_element(data + 4, end); e.type != 0;
       e = plain_element(e.value + e.size, end)) {
    visit(e);
  }
}

void BM_Iterate_Reference(benchmark::State& state) {
  const char* data = reinterpret_cast<const char*>(demo_document);
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    plain_walk(data, [](const PLAIN_ELEMENT& e) {
      switch (e.type) {
        case PC_BSON_TYPE::BSON_OID:
          benchmark::DoNotOptimize(e.value);
          break;
        case PC_BSON_TYPE::BSON_STRING:
          benchmark::DoNotOptimize(e.value + 4);
          break;
        case PC_BSON_TYPE::BSON_INT: {
          int32_t v;
          std::memcpy(&v, e.value, 4);
          benchmark::DoNotOptimize(v);
          break;
        }
      }
    });
  }
  report_allocations(state, before);
}
BENCHMARK(BM_Iterate_Reference);

void BM_Iterate(benchmark::State& state) {
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  const NM_INTEGER_8_POINTER data =
      nm_from_pointer<NM_INTEGER_8_POINTER>(const_cast<unsigned char*>(demo_document));
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    iterator.iterator_start_at_buffer(data);
    for (int32_t type; (type = iterator.iterator_advance()) != 0;) {
      switch (type) {
        case PC_BSON_TYPE::BSON_OID:
          benchmark::DoNotOptimize(iterator.value_as_oid_ptr().c_pointer);
          break;
        case PC_BSON_TYPE::BSON_STRING:
          benchmark::DoNotOptimize(iterator.value_as_string().c_pointer);
          break;
        case PC_BSON_TYPE::BSON_INT:
          benchmark::DoNotOptimize(iterator.value_as_int());
          break;
      }
    }
  }
  report_allocations(state, before);
}
BENCHMARK(BM_Iterate);

// --- Starts over many records -------------------------------------------------------------

constexpr int32_t RECORD_STARTS = 1000000;
constexpr int32_t TIMED_STARTS = 1000;

// The records: the timed first ones, the others, then the timed later ones.
constexpr int32_t RECORD_COUNT = RECORD_STARTS + 2 * TIMED_STARTS;

struct PLAIN_RECORD {
  const char* position;
  int32_t first_pending;
};

// The records' block, every page written, so that the resident set counts it before the starts.
void* touched_records(size_t size) {
  void* block = std::malloc(size);
  std::memset(block, 0xff, size);
  benchmark::ClobberMemory();
  return block;
}

// Runs `start_and_step(i)` over the records [from, to).
template <class RUN>
void run_starts(int32_t from, int32_t to, RUN&& start_and_step) {
  for (int32_t i = from; i < to; ++i) start_and_step(i);
}

// One pass over all the records with the counters: the first and the later 1,000 timed.
template <class RUN>
void record_starts(benchmark::State& state, RUN&& start_and_step) {
  int64_t growth = 0;
  double first_us = 0;
  double later_us = 0;
  bool counted = false;
  for (auto _ : state) {
    const int64_t before = resident_kib();
    const auto t0 = std::chrono::steady_clock::now();
    run_starts(0, TIMED_STARTS, start_and_step);
    const auto t1 = std::chrono::steady_clock::now();
    run_starts(TIMED_STARTS, TIMED_STARTS + RECORD_STARTS, start_and_step);
    const auto t2 = std::chrono::steady_clock::now();
    run_starts(TIMED_STARTS + RECORD_STARTS, RECORD_COUNT, start_and_step);
    const auto t3 = std::chrono::steady_clock::now();
    if (!counted) {
      growth = resident_kib() - before;
      first_us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      later_us = std::chrono::duration<double, std::micro>(t3 - t2).count();
      counted = true;
    }
  }
  state.counters["rss_growth_KiB"] = static_cast<double>(growth);
  state.counters["first_1000_us"] = first_us;
  state.counters["later_1000_us"] = later_us;
  state.SetItemsProcessed(state.iterations() * RECORD_COUNT);
}

void BM_RecordStarts_Reference(benchmark::State& state) {
  auto* records = static_cast<PLAIN_RECORD*>(touched_records(RECORD_COUNT * sizeof(PLAIN_RECORD)));
  const char* data = reinterpret_cast<const char*>(demo_document);
  record_starts(state, [records, data](int32_t i) {
    PLAIN_RECORD& record = records[i];
    int32_t length;
    std::memcpy(&length, data, 4);
    const char* end = data + length;
    record.position = data + 4;
    record.first_pending = 1;
    benchmark::DoNotOptimize(record);
    // The step: the first element, bounds-checked, without moving.
    record.first_pending = 0;
    benchmark::DoNotOptimize(plain_element(record.position, end).type);
  });
  std::free(records);
}
BENCHMARK(BM_RecordStarts_Reference)->Unit(benchmark::kMillisecond);

void BM_RecordStarts(benchmark::State& state) {
  void* block = touched_records(RECORD_COUNT * PD_BSON_ITERATOR::C_SIZE);
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> records = nm_class_pointer_at<PD_BSON_ITERATOR>(block);
  PD_BSON document = nm_new_struct<PD_BSON>();
  document.adopt_finished_data(
      document.as_class_pointer(),
      nm_from_pointer<NM_INTEGER_8_POINTER>(const_cast<unsigned char*>(demo_document)));
  const NM_CLASS_POINTER<PD_BSON> doc = document.as_class_pointer();
  record_starts(state, [&records, &doc](int32_t i) {
    PD_BSON_ITERATOR iterator = records.item_at(i);
    iterator.iterator_start(doc);
    benchmark::DoNotOptimize(iterator.iterator_advance());
  });
  std::free(block);
}
BENCHMARK(BM_RecordStarts)->Unit(benchmark::kMillisecond);

// --- Printing --------------------------------------------------------------------------------

// Standard output sent to /dev/null, fully buffered, while the benchmark runs.
class STDOUT_TO_NULL {
 public:
  STDOUT_TO_NULL() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  }
  ~STDOUT_TO_NULL() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_Print_Reference(benchmark::State& state) {
  STDOUT_TO_NULL to_null;
  const char* data = reinterpret_cast<const char*>(demo_document);
  static const char digits[] = "0123456789abcdef";
  // A piece with a format is a call of printf itself, kept from the compiler's rewriting
  // through a pointer; a tab and a newline are the putchar a compiler makes of printf("\t")
  // and printf("\n"), as the printer writes them too.
  // Read through a volatile: DoNotOptimize on the pointer itself takes it read-write, which
  // GCC on i386 may compile into a reload from a slot it never wrote.
  static int (*volatile const printf_address)(const char*, ...) = &std::printf;
  int (*const print)(const char*, ...) = printf_address;
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    plain_walk(data, [print](const PLAIN_ELEMENT& e) {
      std::putchar('\t');
      print("%s : %d \t ", e.key, e.type);
      switch (e.type) {
        case PC_BSON_TYPE::BSON_OID: {
          char hex[25];
          for (int k = 0; k < 12; ++k) {
            const auto b = static_cast<unsigned char>(e.value[k]);
            hex[2 * k] = digits[b / 16];
            hex[2 * k + 1] = digits[b % 16];
          }
          hex[24] = 0;
          print("%s", hex);
          break;
        }
        case PC_BSON_TYPE::BSON_STRING:
          print("%s", e.value + 4);
          break;
        case PC_BSON_TYPE::BSON_INT: {
          int32_t v;
          std::memcpy(&v, e.value, 4);
          print("%d", v);
          break;
        }
      }
      std::putchar('\n');
    });
  }
  report_allocations(state, before);
}
BENCHMARK(BM_Print_Reference);

void BM_Print(benchmark::State& state) {
  STDOUT_TO_NULL to_null;
  PD_BSON printer = nm_new_struct<PD_BSON>();
  const NM_INTEGER_8_POINTER data =
      nm_from_pointer<NM_INTEGER_8_POINTER>(const_cast<unsigned char*>(demo_document));
  const int64_t before = counted_allocations();
  for (auto _ : state) printer.print_raw_document(data, 0);
  report_allocations(state, before);
}
BENCHMARK(BM_Print);

}  // namespace
