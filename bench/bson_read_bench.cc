// Reading the demo's document {"_id": object id, "name": "Ann Example", "age": 31}.
//
// Iterate: a start, then every element stepped onto and its value read with the typed reader
// of its type (object id pointer, text, 32-bit integer), through the iterator record against a
// plain C++ reader that makes the same bounds checks (the key's NUL and the value within the
// document, a text ending with its NUL at its length).
//
// Print: the printer's output of the document to /dev/null, through the printf hook (a C
// function pointer called through libffi, one call per piece) against the same sequence of
// printf calls made directly. Standard output is fully buffered here, so the figures show the
// cost of the calls rather than one write(2) per piece.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/counted_allocations.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_memory.h"

namespace {

// The demo document as the builder writes it.
const unsigned char demo_document[] = {
    0x35, 0x00, 0x00, 0x00,                                                  // length 53
    0x07, '_', 'i', 'd', 0x00,                                               // object id
    0x5f, 0x5e, 0x10, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11,  //
    0x02, 'n', 'a', 'm', 'e', 0x00, 0x0c, 0x00, 0x00, 0x00,                  // string
    'A', 'n', 'n', ' ', 'E', 'x', 'a', 'm', 'p', 'l', 'e', 0x00,             //
    0x10, 'a', 'g', 'e', 0x00, 0x1f, 0x00, 0x00, 0x00,                       // int32 31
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
  const char* key_end = static_cast<const char*>(std::memchr(p + 1, 0, static_cast<size_t>(end - p - 1)));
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
  for (PLAIN_ELEMENT e = plain_element(data + 4, end); e.type != 0; e = plain_element(e.value + e.size, end)) {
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
  // Every piece is a call of printf itself with its format, as every call of the hook is: a
  // compiler that sees std::printf turns printf("\t") and printf("\n") into putchar, which
  // skips the format machinery that the printer's calls go through.
  int (*print)(const char*, ...) = &std::printf;
  benchmark::DoNotOptimize(print);
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    plain_walk(data, [print](const PLAIN_ELEMENT& e) {
      print("\t");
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
      print("\n");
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
