// Owning arrays free their block exactly once; views and pointers never free. This executable
// is linked with --wrap=calloc and --wrap=free, so every block the memory model allocates and
// releases is counted here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "nm_memory.h"

extern "C" void* __real_calloc(size_t n, size_t size);
extern "C" void __real_free(void* p);

namespace {
std::map<uintptr_t, int>* frees = nullptr;  // address -> times freed, while a test records
int callocs = 0;
}  // namespace

extern "C" void* __wrap_calloc(size_t n, size_t size) {
  void* p = __real_calloc(n, size);
  if (frees != nullptr) {
    ++callocs;
    (*frees)[reinterpret_cast<uintptr_t>(p)] = 0;
  }
  return p;
}

extern "C" void __wrap_free(void* p) {
  uintptr_t address = reinterpret_cast<uintptr_t>(p);
  if (frees != nullptr && frees->count(address) != 0) ++(*frees)[address];
  __real_free(p);
}

namespace {

class Ownership : public testing::Test {
 protected:
  void SetUp() override {
    frees = &record_;
    callocs = 0;
  }
  void TearDown() override { frees = nullptr; }
  int times_freed(uintptr_t p) const { return record_.count(p) ? record_.at(p) : -1; }
  std::map<uintptr_t, int> record_;
};

TEST_F(Ownership, OwningArrayFreesItsBlockOnceAndPointersNever) {
  uintptr_t block;
  {
    auto a = nm_new_array<NM_INTEGER_32_ARRAY>({4});
    block = reinterpret_cast<uintptr_t>(a.c_pointer);
    EXPECT_EQ(callocs, 1);
    {
      NM_INTEGER_32_POINTER p = a.plus(1);
      auto v = nm_cast<NM_VOID_POINTER>(a);
      auto view = nm_array_view<NM_INTEGER_32_ARRAY>(a.c_pointer, {4});
      (void)p;
      (void)v;
    }  // pointers and views gone: nothing freed
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(Ownership, DuplicateAndOriginalEachFreeTheirOwnBlockOnce) {
  uintptr_t first;
  uintptr_t second;
  {
    auto a = nm_array_of<NM_INTEGER_8_ARRAY>({1, 2, 3});
    NM_INTEGER_8_ARRAY d = a;
    first = reinterpret_cast<uintptr_t>(a.c_pointer);
    second = reinterpret_cast<uintptr_t>(d.c_pointer);
  }
  EXPECT_EQ(times_freed(first), 1);
  EXPECT_EQ(times_freed(second), 1);
}

TEST_F(Ownership, MovedArrayIsFreedOnceByItsLastOwner) {
  uintptr_t block;
  {
    NM_INTEGER_8_ARRAY kept;
    {
      auto a = nm_new_array<NM_INTEGER_8_ARRAY>({8});
      block = reinterpret_cast<uintptr_t>(a.c_pointer);
      kept = std::move(a);
    }
    EXPECT_EQ(times_freed(block), 0);
  }
  EXPECT_EQ(times_freed(block), 1);
}

TEST_F(Ownership, AssignmentReleasesTheOldBlockAndDuplicatesTheNew) {
  auto a = nm_new_array<NM_INTEGER_8_ARRAY>({2});
  auto b = nm_new_array<NM_INTEGER_8_ARRAY>({3});
  uintptr_t old_block = reinterpret_cast<uintptr_t>(a.c_pointer);
  a = b;
  EXPECT_EQ(times_freed(old_block), 1);
  EXPECT_NE(a.c_pointer, b.c_pointer);
  EXPECT_EQ(a.total_count, 3);
}

}  // namespace
