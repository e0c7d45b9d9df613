/*
 * Each wrapper passes the call on to the real C function and updates the file-level state that the
 * functions in allocation_counts read. While recording, a block from malloc or calloc enters the
 * record under its address with a count of 0, and a free of that address raises the count.
 * Stopping only clears the flag, so the results stay readable until the next start empties them.
 */
#include "tests/support/allocation_counts.h"

#include <cstddef>
#include <map>

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __real_realloc(void* block, size_t size);
extern "C" void __real_free(void* block);

namespace {
int64_t taken_since_start = 0;
bool recording = false;
bool calloc_fails = false;        // the next calloc while recording answers null
std::map<uintptr_t, int> record;  // block address -> times freed, while recording
int taken_while_recording = 0;

void take(void* block) {
  ++taken_since_start;
  if (recording && block != nullptr) {
    ++taken_while_recording;
    // Assigning 0 also resets an address that malloc hands out again: taken, freed and taken once
    // more, it reads 0, not 1.
    record[reinterpret_cast<uintptr_t>(block)] = 0;
  }
}
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  take(block);
  return block;
}

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (recording && calloc_fails) {
    calloc_fails = false;
    return nullptr;
  }
  void* block = __real_calloc(count, size);
  take(block);
  return block;
}

extern "C" void* __wrap_realloc(void* block, size_t size) {
  ++taken_since_start;
  return __real_realloc(block, size);
}

extern "C" void __wrap_free(void* block) {
  if (recording) {
    auto found = record.find(reinterpret_cast<uintptr_t>(block));
    if (found != record.end()) ++found->second;
  }
  __real_free(block);
}

namespace allocation_counts {

int64_t taken() { return taken_since_start; }

void start_recording() {
  record.clear();
  taken_while_recording = 0;
  // Drops a pending failure, so fail_next_calloc() has to come after start_recording().
  calloc_fails = false;
  recording = true;
}

void stop_recording() { recording = false; }

void fail_next_calloc() { calloc_fails = true; }

int times_freed(uintptr_t p) {
  auto found = record.find(p);
  return found == record.end() ? -1 : found->second;
}

int blocks_taken() { return taken_while_recording; }

int blocks_held() {
  int held = 0;
  for (const auto& [address, freed] : record) {
    if (freed == 0) ++held;
  }
  return held;
}

}  // namespace allocation_counts
