/*
 * Wrappers put in front of malloc, calloc and free note block addresses in one shared map between
 * SetUp and TearDown, and the fixture's queries read that map.
 */
#include "counted_blocks.h"

#include <cstdlib>

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t n, size_t size);
extern "C" void __real_free(void* p);

namespace {
std::map<uintptr_t, int> record;  // address -> times freed
bool recording = false;
bool calloc_fails = false;
int taken = 0;

void take(void* p) {
  if (recording && p != nullptr) {
    ++taken;
    // An address handed out again after a free starts over at zero, so its earlier frees are
    // forgotten, while taken counts both blocks.
    record[reinterpret_cast<uintptr_t>(p)] = 0;
  }
}
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  void* p = __real_malloc(size);
  take(p);
  return p;
}

extern "C" void* __wrap_calloc(size_t n, size_t size) {
  if (recording && calloc_fails) {
    // The flag clears itself, so one calloc fails and the next goes through.
    calloc_fails = false;
    return nullptr;
  }
  void* p = __real_calloc(n, size);
  take(p);
  return p;
}

extern "C" void __wrap_free(void* p) {
  if (recording) {
    auto found = record.find(reinterpret_cast<uintptr_t>(p));
    // Null and blocks taken before SetUp are not in the map and pass uncounted.
    if (found != record.end()) ++found->second;
  }
  __real_free(p);
}

void COUNTED_BLOCKS::SetUp() {
  record.clear();
  taken = 0;
  calloc_fails = false;
  recording = true;
}

void COUNTED_BLOCKS::TearDown() { recording = false; }

void COUNTED_BLOCKS::fail_next_calloc() { calloc_fails = true; }

int COUNTED_BLOCKS::times_freed(uintptr_t p) const {
  auto found = record.find(p);
  return found == record.end() ? -1 : found->second;
}

int COUNTED_BLOCKS::blocks_taken() const { return taken; }

int COUNTED_BLOCKS::blocks_held() const {
  int held = 0;
  for (const auto& [address, freed] : record) {
    if (freed == 0) ++held;
  }
  return held;
}
