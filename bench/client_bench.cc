// The wire client's hot paths against plain C++ doing the same work on raw pointers.
//
// InsertPerson: build the demo's document, insert it fire-and-forget into "tutorial.people",
// release it, on a connection whose peer thread reads and discards. The reference builds the
// same bytes (plain_person.h), runs the same namespace and document checks, builds the message
// in one block of its length and makes the same two send() calls. Counter "allocs/op": the
// C blocks (malloc, calloc, realloc) and C++ allocations per insert.
//
// CursorWalk: a walk over 100,000 small documents {_id, name, age} served by a scripted peer in
// the server's batch sizes (101, then batches until past 4 MiB), every value read, against a
// plain reader of the same replies over the same kind of socket (same messages sent, each reply
// matched to its request and read into one block, each document and element bounds-checked).
// CursorStep: the same walk without reading the documents (the cursor's own part).
//
// Steadiness: the replies are made once, before any timing, and each run's script is copied
// from them while timing is paused; the peer answers each request (its response_to set in
// place). The measured thread is pinned to the first CPU the process may use and every peer
// thread runs on the others (run it as `taskset -c A,B client_bench`), so that the peer's
// copying and waking stay off the measured core. The walks are kept out of line so that
// callgrind can count the instructions per document of each half:
//   valgrind --tool=callgrind --toggle-collect='*client_walk*' --toggle-collect='*plain_walk*'
//     client_bench --benchmark_filter='BM_Cursor' --benchmark_min_time=0.001  (one command line)
//
// ResidentSet: the growth of the resident set from the first 1,000 inserts (documents walked)
// to 100,000 (counter "rss_growth_KiB").
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/counted_allocations.h"
#include "bench/plain_person.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "memory/nm_bytes.h"
#include "memory/nm_memory.h"
#include "tests/support/scripted_peer.h"

namespace {

using namespace brindle::testing;

const char* const NS = "tutorial.people";
constexpr int32_t MAX_DOCUMENT = 16777216;  // the test server's announced maximum

// --- Cores ----------------------------------------------------------------------------------
//
// The measured thread runs on the first CPU the process may use (taskset), and every peer
// thread on the others, so that the peer's copying and waking never share the measured core.
// With a single CPU allowed, both share it.

struct BENCH_CORES {
  cpu_set_t measured;
  cpu_set_t peer;
};

const BENCH_CORES& bench_cores() {
  static const BENCH_CORES cores = [] {
    BENCH_CORES c;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&c.measured);
    c.peer = allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &c.measured);
        if (CPU_COUNT(&allowed) > 1) CPU_CLR(cpu, &c.peer);
        break;
      }
    }
    return c;
  }();
  return cores;
}

// Pins the calling (measured) thread to its core.
void pin_measured_thread() {
  pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &bench_cores().measured);
}

// A scripted peer whose thread runs off the measured core: the thread takes the affinity of the
// thread that starts it, which is the peer's set for the while.
std::unique_ptr<ScriptedPeer> peer_off_core(std::vector<PeerStep> steps) {
  pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &bench_cores().peer);
  auto peer = std::make_unique<ScriptedPeer>(std::move(steps));
  pin_measured_thread();
  return peer;
}

// --- Plain C++ ------------------------------------------------------------------------------

bool plain_send_all(int fd, const char* p, int32_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent == -1) return false;
    p += sent;
    n -= static_cast<int32_t>(sent);
  }
  return true;
}

bool plain_read_all(int fd, char* p, int32_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, static_cast<size_t>(n), 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<int32_t>(got);
  }
  return true;
}

// The namespace rules of the client, in their order.
bool plain_namespace_ok(const char* ns) {
  if (ns[0] == '.') return false;
  const char* dot = std::strchr(ns, '.');
  if (dot == nullptr || dot[1] == 0 || dot[1] == '.') return false;
  int32_t length = 0;
  for (const char* c = ns; c < dot; ++c, ++length) {
    if (*c == ' ' || *c == '$' || *c == '/' || *c == '\\') return false;
  }
  ++length;
  for (const char* c = dot + 1; *c != 0; ++c, ++length) {
    if ((c > dot + 1 && c[-1] == '.' && *c == '.') || *c == '$') return false;
  }
  if (length > 128) return false;
  return ns[std::strlen(ns) - 1] != '.';
}

// A message of `len` bytes with its header; the caller fills the body.
char* plain_new_message(int32_t len, int32_t op) {
  char* m = static_cast<char*>(std::malloc(static_cast<size_t>(len)));
  if (m == nullptr) std::exit(-5);
  const int32_t header[4] = {len, std::rand(), 0, op};
  std::memcpy(m, header, 16);
  return m;
}

// Header image and body in two sends; the message is freed.
bool plain_send_message(int fd, char* m) {
  int32_t image[4];
  std::memcpy(image, m, 16);
  const bool ok = plain_send_all(fd, reinterpret_cast<char*>(image), 16) &&
                  plain_send_all(fd, m + 16, image[0] - 16);
  std::free(m);
  return ok;
}

int plain_insert(int fd, const char* ns, const PLAIN_DOCUMENT& d) {
  if (!plain_namespace_ok(ns)) return -1;
  int32_t size;
  std::memcpy(&size, d.buffer, 4);
  if (size > MAX_DOCUMENT || (d.error_flags & (2 | 4 | 8)) != 0) return -1;
  const auto n = static_cast<int32_t>(std::strlen(ns));
  const int32_t len = 21 + n + size;
  char* m = plain_new_message(len, 2002);
  std::memset(m + 16, 0, 4);
  std::memcpy(m + 20, ns, static_cast<size_t>(n) + 1);
  std::memcpy(m + 21 + n, d.buffer, static_cast<size_t>(size));
  return plain_send_message(fd, m) ? 0 : -1;
}

// --- The client -----------------------------------------------------------------------------

// A connection record over a socket connected to `peer`.
class BenchConnection {
 public:
  explicit BenchConnection(const ScriptedPeer& peer) {
    record.connection_struct_init();
    record.set_socket_fd(peer.ConnectClient());
    record.set_is_connected(1);
    record.set_max_document_size(MAX_DOCUMENT);
  }
  ~BenchConnection() { record.release_connection(); }
  PD_MONGO record = nm_new_struct<PD_MONGO>();
};

// The demo's insert step: build, insert_document, release.
struct CLIENT_INSERT {
  const NM_INTEGER_8_ARRAY& ns = NM_UTILITIES::c_string_literal(NS);
  const NM_INTEGER_8_ARRAY& id_key = NM_UTILITIES::c_string_literal("_id");
  const NM_INTEGER_8_ARRAY& name_key = NM_UTILITIES::c_string_literal("name");
  const NM_INTEGER_8_ARRAY& name = NM_UTILITIES::c_string_literal("Ann Example");
  const NM_INTEGER_8_ARRAY& age_key = NM_UTILITIES::c_string_literal("age");
  PD_BSON document = nm_new_struct<PD_BSON>();
  const NM_CLASS_POINTER<PD_BSON> at = document.as_class_pointer();
  const NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN> no_concern;

  int32_t run(PD_MONGO& conn) {
    document.start_document();
    document.append_new_object_id(id_key);
    document.append_string_element(name_key, name);
    document.append_int32_element(age_key, 31);
    document.finish_document();
    const int32_t result = conn.insert_document(ns, at, no_concern);
    document.release_document();
    return result;
  }
};

void BM_InsertPerson_Reference(benchmark::State& state) {
  pin_measured_thread();
  const auto peer = peer_off_core({Drain()});
  const int fd = peer->ConnectClient();
  PLAIN_DOCUMENT d{};
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    plain_build_person(d);
    if (plain_insert(fd, NS, d) != 0) state.SkipWithError("insert failed");
    std::free(d.buffer);
  }
  report_allocations(state, before);
  ::close(fd);
}
BENCHMARK(BM_InsertPerson_Reference);

void BM_InsertPerson(benchmark::State& state) {
  pin_measured_thread();
  const auto peer = peer_off_core({Drain()});
  BenchConnection conn(*peer);
  CLIENT_INSERT insert;
  const int64_t before = counted_allocations();
  for (auto _ : state) {
    if (insert.run(conn.record) != 0) state.SkipWithError("insert failed");
  }
  report_allocations(state, before);
}
BENCHMARK(BM_InsertPerson);

void BM_InsertResidentSet(benchmark::State& state) {
  for (auto _ : state) {
    ScriptedPeer peer({Drain()});
    BenchConnection conn(peer);
    CLIENT_INSERT insert;
    for (int k = 0; k < 1000; ++k) insert.run(conn.record);
    const int64_t first = resident_kib();
    for (int k = 1000; k < 100000; ++k) insert.run(conn.record);
    state.counters["rss_growth_KiB"] = static_cast<double>(resident_kib() - first);
  }
}
BENCHMARK(BM_InsertResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Cursor walk ----------------------------------------------------------------------------

constexpr int32_t WALK_COUNT = 100000;
const char* const WALK_NS = "tutorial.people";

// The replies a server sends for WALK_COUNT documents: a first batch of up to 101 documents
// (or until past 1 MiB), then get-more batches until past 4 MiB; cursor id 0 on the last.
const std::vector<std::string>& walk_replies() {
  static const std::vector<std::string> replies = [] {
    std::vector<std::string> out;
    std::vector<std::string> batch;
    size_t bytes = 0;
    bool first = true;
    for (int32_t k = 0; k < WALK_COUNT; ++k) {
      batch.push_back(
          Document().Int32("_id", k).String("name", "Ann Example").Int32("age", 31).bytes());
      bytes += batch.back().size();
      const bool full = first ? (batch.size() == 101 || bytes > 1048576) : bytes > 4194304;
      if (full || k == WALK_COUNT - 1) {
        out.push_back(Reply(k == WALK_COUNT - 1 ? 0 : 4242, batch));
        batch.clear();
        bytes = 0;
        first = false;
      }
    }
    return out;
  }();
  return replies;
}

std::vector<PeerStep> walk_script() {
  std::vector<PeerStep> steps;
  for (const std::string& reply : walk_replies()) {
    steps.push_back(ExpectMessage());
    steps.push_back(Answer(reply));
  }
  steps.push_back(Drain());
  return steps;
}

// The plain walk: query, replies read whole, documents bounds-checked; with READ_VALUES every
// element bounds-checked and its value read. Answers the sum of the integers, or the number of
// documents without READ_VALUES.
// Kept out of line, so that callgrind can count the walk's own instructions
// (--toggle-collect='*plain_walk*', '*client_walk*').
template <bool READ_VALUES>
__attribute__((noinline)) int64_t plain_walk(int fd) {
  const auto n = static_cast<int32_t>(std::strlen(WALK_NS));
  static const char empty[5] = {5, 0, 0, 0, 0};
  char* query = plain_new_message(39 + n, 2004);
  std::memset(query + 16, 0, 4);
  std::memcpy(query + 20, WALK_NS, static_cast<size_t>(n) + 1);
  std::memset(query + 21 + n, 0, 8);
  std::memcpy(query + 29 + n, empty, 5);
  std::memcpy(query + 34 + n, empty, 5);
  int32_t request_id;
  std::memcpy(&request_id, query + 4, 4);
  if (!plain_send_message(fd, query)) return -1;
  int64_t sum = 0;
  int64_t documents = 0;
  for (;;) {
    char head[36];
    if (!plain_read_all(fd, head, 36)) return -1;
    uint32_t len;
    std::memcpy(&len, head, 4);
    if (len < 36 || len > 67108864) return -1;
    int32_t response_to, op;
    std::memcpy(&response_to, head + 8, 4);
    std::memcpy(&op, head + 12, 4);
    if (response_to != request_id || op != 1) return -1;
    char* reply = static_cast<char*>(std::malloc(len));
    if (reply == nullptr) std::exit(-5);
    std::memcpy(reply, head, 36);
    if (!plain_read_all(fd, reply + 36, static_cast<int32_t>(len) - 36)) return -1;
    const char* end = reply + len;
    for (const char* doc = reply + 36; doc < end;) {
      int32_t size;
      if (end - doc < 5) break;
      std::memcpy(&size, doc, 4);
      if (size < 5 || size > end - doc) break;
      ++documents;
      const char* stop = doc + size - 1;
      for (const char* e = doc + 4; READ_VALUES && e < stop && *e != 0;) {
        const char type = *e;
        const char* key_end =
            static_cast<const char*>(std::memchr(e + 1, 0, static_cast<size_t>(stop - e - 1)));
        if (key_end == nullptr) break;
        const char* value = key_end + 1;
        int32_t v;
        if (stop - value < 4) break;
        std::memcpy(&v, value, 4);
        if (type == 16) {
          sum += v;
          e = value + 4;
        } else if (type == 2) {
          if (v < 1 || v > stop - value - 4 || value[4 + v - 1] != 0) break;
          benchmark::DoNotOptimize(value + 4);
          e = value + 4 + v;
        } else {
          break;
        }
      }
      doc += size;
    }
    int64_t cursor_id;
    std::memcpy(&cursor_id, reply + 20, 8);
    if (cursor_id == 0) {
      std::free(reply);
      return READ_VALUES ? sum : documents;
    }
    char* more = plain_new_message(33 + n, 2005);
    std::memset(more + 16, 0, 4);
    std::memcpy(more + 20, WALK_NS, static_cast<size_t>(n) + 1);
    std::memset(more + 21 + n, 0, 4);
    std::memcpy(more + 25 + n, &cursor_id, 8);
    std::free(reply);
    std::memcpy(&request_id, more + 4, 4);
    if (!plain_send_message(fd, more)) return -1;
  }
}

// The client's walk: advance, and with READ_VALUES every element of the current document read
// by its type. `probe` is told the number of documents walked so far every 1,000 documents.
// Answers as plain_walk does.
template <bool READ_VALUES, class PROBE>
__attribute__((noinline)) int64_t client_walk(PD_MONGO& conn, PD_MONGO_CURSOR& cursor,
                                              PD_BSON_ITERATOR& iterator, PROBE&& probe) {
  cursor.cursor_struct_init(conn.as_class_pointer(), NM_UTILITIES::c_string_literal(WALK_NS));
  const NM_CLASS_POINTER<PD_BSON> current =
      nm_class_pointer_at<PD_BSON>(cursor.current2().internal_c_pointer);
  int64_t sum = 0;
  int32_t walked = 0;
  while (cursor.advance() == 0) {
    if (!READ_VALUES) {
      ++walked;
      continue;
    }
    iterator.iterator_start(current);
    for (int32_t type; (type = iterator.iterator_advance()) != 0;) {
      if (type == PC_BSON_TYPE::BSON_INT) {
        sum += iterator.value_as_int();
      } else {
        benchmark::DoNotOptimize(iterator.value_as_string().c_pointer);
      }
    }
    if (++walked % 1000 == 0) probe(walked);
  }
  cursor.close_cursor();
  return READ_VALUES ? sum : walked;
}

constexpr int64_t WALK_SUM =
    static_cast<int64_t>(WALK_COUNT) * (WALK_COUNT - 1) / 2 + 31LL * WALK_COUNT;

template <bool READ_VALUES>
void cursor_walk_reference(benchmark::State& state) {
  walk_replies();
  pin_measured_thread();
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = peer_off_core(walk_script());
    const int fd = peer->ConnectClient();
    state.ResumeTiming();
    if (plain_walk<READ_VALUES>(fd) != (READ_VALUES ? WALK_SUM : WALK_COUNT))
      state.SkipWithError("walk failed");
    state.PauseTiming();
    ::close(fd);
    peer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * WALK_COUNT);
}

template <bool READ_VALUES>
void cursor_walk(benchmark::State& state) {
  walk_replies();
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  pin_measured_thread();
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = peer_off_core(walk_script());
    auto conn = std::make_unique<BenchConnection>(*peer);
    state.ResumeTiming();
    if (client_walk<READ_VALUES>(conn->record, cursor, iterator, [](int32_t) {}) !=
        (READ_VALUES ? WALK_SUM : WALK_COUNT)) {
      state.SkipWithError("walk failed");
    }
    state.PauseTiming();
    conn.reset();
    peer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * WALK_COUNT);
}

void BM_CursorWalk_Reference(benchmark::State& state) { cursor_walk_reference<true>(state); }
BENCHMARK(BM_CursorWalk_Reference)->Unit(benchmark::kMillisecond);
void BM_CursorWalk(benchmark::State& state) { cursor_walk<true>(state); }
BENCHMARK(BM_CursorWalk)->Unit(benchmark::kMillisecond);

// The same walk without reading the documents: the cursor's own steps (advance and the
// document checks) and the exchanges.
void BM_CursorStep_Reference(benchmark::State& state) { cursor_walk_reference<false>(state); }
BENCHMARK(BM_CursorStep_Reference)->Unit(benchmark::kMillisecond);
void BM_CursorStep(benchmark::State& state) { cursor_walk<false>(state); }
BENCHMARK(BM_CursorStep)->Unit(benchmark::kMillisecond);

void BM_CursorWalkResidentSet(benchmark::State& state) {
  walk_replies();
  for (auto _ : state) {
    ScriptedPeer peer(walk_script());
    BenchConnection conn(peer);
    PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
    PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
    int64_t first = 0;
    client_walk<true>(conn.record, cursor, iterator, [&](int32_t walked) {
      if (walked == 1000) first = resident_kib();
    });
    state.counters["rss_growth_KiB"] = static_cast<double>(resident_kib() - first);
  }
}
BENCHMARK(BM_CursorWalkResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
