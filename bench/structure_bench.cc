// Field access through the structure skeleton, element reads of structure arrays and pointers
// to pointers, and structure pointer creation, against plain C++ on raw structs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bson/pd_bson.h"
#include "bson/pd_bson_oid_t.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_reply.h"

namespace {

constexpr int32_t N = 256;

// The raw C layout of the cursor record, for the reference side.
struct raw_cursor {
  void* reply;
  void* conn;
  char* ns;
  int32_t flags;
  int32_t seen;
  unsigned char current2[156];
  int32_t err;
  void* query;
  void* fields;
  int32_t options;
  int32_t limit;
  int32_t skip;
};
static_assert(sizeof(raw_cursor) == PD_MONGO_CURSOR::C_SIZE);
static_assert(offsetof(raw_cursor, limit) == PD_MONGO_CURSOR::LIMIT_OFFSET);

// Reads the limit of N cursor records and writes it back incremented. Each record is a block
// of its own, reached through the address its holder keeps, as a structure object keeps it.
void BM_StructFieldAccess_Reference(benchmark::State& state) {
  std::vector<raw_cursor*> records(N);
  for (raw_cursor*& record : records)
    record = static_cast<raw_cursor*>(std::calloc(1, sizeof(raw_cursor)));
  raw_cursor* const* p = records.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    for (int32_t i = 0; i < N; ++i) p[i]->limit = p[i]->limit + 1;
    benchmark::ClobberMemory();
  }
  for (raw_cursor* record : records) std::free(record);
  state.SetItemsProcessed(state.iterations() * N);
}

// Through the skeleton: the block address, the offset constant and the 32-bit element access
// of NM_INTEGER_32_POINTER at a byte offset.
std::vector<PD_MONGO_CURSOR> zeroed_cursors() {
  std::vector<PD_MONGO_CURSOR> records;
  records.reserve(N);
  for (int32_t i = 0; i < N; ++i) {
    records.push_back(nm_new_struct<PD_MONGO_CURSOR>());
    std::memset(records.back().internal_c_pointer, 0, PD_MONGO_CURSOR::C_SIZE);
  }
  return records;
}

void BM_StructFieldAccess(benchmark::State& state) {
  std::vector<PD_MONGO_CURSOR> records = zeroed_cursors();
  PD_MONGO_CURSOR* p = records.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    for (int32_t i = 0; i < N; ++i) {
      void* block = p[i].internal_c_pointer;
      int32_t limit = NM_INTEGER_32_POINTER::c_read(block, PD_MONGO_CURSOR::LIMIT_OFFSET);
      NM_INTEGER_32_POINTER::c_write(block, PD_MONGO_CURSOR::LIMIT_OFFSET, limit + 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// The same with a pointer object made over the field's address for each access.
void BM_StructFieldAccessByPointerObject(benchmark::State& state) {
  std::vector<PD_MONGO_CURSOR> records = zeroed_cursors();
  PD_MONGO_CURSOR* p = records.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    for (int32_t i = 0; i < N; ++i) {
      auto limit = nm_from_pointer<NM_INTEGER_32_POINTER>(
          nm_offset(p[i].internal_c_pointer, PD_MONGO_CURSOR::LIMIT_OFFSET));
      limit.put(limit.item() + 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// The same through the field lookup by name, as the wire code finds its offsets.
void BM_StructFieldAccessByName(benchmark::State& state) {
  std::vector<PD_MONGO_CURSOR> records = zeroed_cursors();
  const std::string name = "limit";
  PD_MONGO_CURSOR* p = records.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    for (int32_t i = 0; i < N; ++i) {
      void* block = p[i].internal_c_pointer;
      int32_t offset = PD_MONGO_CURSOR::field_offset(name);
      NM_INTEGER_32_POINTER::c_write(block, offset,
                                     NM_INTEGER_32_POINTER::c_read(block, offset) + 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// Sums the error flags of N document records of one array, element by element.
void BM_ClassArrayItemAt_Reference(benchmark::State& state) {
  struct raw_bson {
    unsigned char head[148];
    int32_t error_flags;
    char* error_text;
  };
  static_assert(sizeof(raw_bson) == PD_BSON::C_SIZE);
  std::vector<raw_bson> records(N);
  for (int32_t i = 0; i < N; ++i) records[i].error_flags = i;
  const raw_bson* p = records.data();
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i) sum += p[i].error_flags;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_ClassArrayItemAt(benchmark::State& state) {
  auto records = nm_new_array<NM_CLASS_ARRAY<PD_BSON>>({N});
  for (int32_t i = 0; i < N; ++i) {
    NM_INTEGER_32_POINTER::c_write(records.item_at(i).internal_c_pointer,
                                   PD_BSON::ERROR_FLAGS_OFFSET, i);
  }
  // The address made opaque through the read-only form, as in the reference: the read-write
  // form's "+m,r" constraint lets GCC give the i386 memory alternative an input slot and an
  // output slot of its own, so that records.c_pointer read after it is an uninitialised slot.
  benchmark::DoNotOptimize(static_cast<const void*>(records.c_pointer));
  for (auto _ : state) {
    int32_t sum = 0;
    for (int32_t i = 0; i < N; ++i) {
      PD_BSON record = records.item_at(i);
      sum += NM_INTEGER_32_POINTER::c_read(record.internal_c_pointer, PD_BSON::ERROR_FLAGS_OFFSET);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// Makes a structure pointer over an address: after the first, the element size is a table read.
void BM_ClassPointerCreation_Reference(benchmark::State& state) {
  std::vector<unsigned char> block(37);
  for (auto _ : state) {
    struct {
      void* c_pointer;
      int32_t byte_count;
      int32_t element_size;
    } p{block.data(), 2147483647, 37};
    benchmark::DoNotOptimize(p);
  }
}

void BM_ClassPointerCreation(benchmark::State& state) {
  std::vector<unsigned char> block(37);
  for (auto _ : state) {
    auto p = nm_from_pointer<NM_CLASS_POINTER<PD_MONGO_REPLY>>(block.data());
    benchmark::DoNotOptimize(p.c_pointer);
  }
}

// Reads the structure pointer stored in a pointer slot (the cursor's reply field).
void BM_PointerPointerItemAt_Reference(benchmark::State& state) {
  std::vector<unsigned char> reply(37);
  void* slot = reply.data();
  void** p = &slot;
  benchmark::DoNotOptimize(static_cast<const void*>(p));
  for (auto _ : state) {
    void* read = *p;
    benchmark::DoNotOptimize(read);
  }
}

void BM_PointerPointerItemAt(benchmark::State& state) {
  std::vector<unsigned char> reply(37);
  void* slot = reply.data();
  auto p = nm_from_pointer<NM_POINTER_POINTER<PD_MONGO_REPLY>>(&slot);
  for (auto _ : state) {
    auto read = p.item_at(0);
    benchmark::DoNotOptimize(read.c_pointer);
  }
}

// A C local whose address the code takes: an object id written through its address. The
// local array over stack storage against a C local; the allocating one-element array (a calloc
// and a free per id) for comparison.
void write_id(void* id, int32_t counter) {
  std::memcpy(static_cast<char*>(id) + 8, &counter, sizeof counter);
  benchmark::DoNotOptimize(id);
}

void BM_LocalIdArray_Reference(benchmark::State& state) {
  int32_t counter = 0;
  for (auto _ : state) {
    unsigned char id[12] = {};
    write_id(id, ++counter);
    benchmark::ClobberMemory();
  }
}

void BM_LocalIdArray(benchmark::State& state) {
  int32_t counter = 0;
  for (auto _ : state) {
    NM_LOCAL_ARRAY<NM_CLASS_ARRAY<PD_BSON_OID_T>> id;
    write_id(id.array().c_pointer, ++counter);
    benchmark::ClobberMemory();
  }
}

void BM_AllocatedIdArray(benchmark::State& state) {
  int32_t counter = 0;
  for (auto _ : state) {
    const NM_CLASS_ARRAY<PD_BSON_OID_T> id = nm_new_array<NM_CLASS_ARRAY<PD_BSON_OID_T>>({1});
    write_id(id.c_pointer, ++counter);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_StructFieldAccess_Reference);
BENCHMARK(BM_StructFieldAccess);
BENCHMARK(BM_StructFieldAccessByPointerObject);
BENCHMARK(BM_StructFieldAccessByName);
BENCHMARK(BM_ClassArrayItemAt_Reference);
BENCHMARK(BM_ClassArrayItemAt);
BENCHMARK(BM_ClassPointerCreation_Reference);
BENCHMARK(BM_ClassPointerCreation);
BENCHMARK(BM_PointerPointerItemAt_Reference);
BENCHMARK(BM_PointerPointerItemAt);
BENCHMARK(BM_LocalIdArray_Reference);
BENCHMARK(BM_LocalIdArray);
BENCHMARK(BM_AllocatedIdArray);
