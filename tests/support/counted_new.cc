// operator new and delete over malloc and free, so that an executable whose malloc is wrapped
// (allocation_counts.h) counts its C++ allocations too.
#include <cstdlib>
#include <new>

// The replaced operator new takes its blocks from malloc, so the replaced operator delete frees
// them with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
