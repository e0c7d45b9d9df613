// The functions of stdlib.h that the client library calls: plain C forms and the memory-model
// wrappers of the allocation functions, and the C library routine cells of malloc, realloc and
// free that the BSON hooks start with. An empty class of static operations, inherited by its
// callers; see s_string_static.h for the conventions of the wrappers.
#ifndef BRINDLE_SYSTEM_S_STDLIB_STATIC_H
#define BRINDLE_SYSTEM_S_STDLIB_STATIC_H

#include <cstdint>
#include <cstdlib>

#include "nm_pointer.h"
#include "s_pointer_argument.h"

class S_STDLIB_STATIC {
 public:
  static void c_free(void* p) { ::free(p); }
  [[noreturn]] static void c_exit(int status) { ::exit(status); }
  static void c_srand(unsigned int seed) { ::srand(seed); }
  static int c_rand() { return ::rand(); }

  // A new block of `size` bytes (not zeroed) as a void pointer whose byte_count is `size`; the
  // pointer holds null when the allocation fails (not tested here). The caller frees the block.
  static NM_VOID_POINTER malloc(uint32_t size) {
    return nm_from_pointer_and_count<NM_VOID_POINTER>(::malloc(size), static_cast<int32_t>(size));
  }
  // The block at p resized to `size` bytes, as a new void pointer whose byte_count is `size`.
  // The object p is left as it was: it still holds the old address, which C may have freed.
  static NM_VOID_POINTER realloc(S_POINTER_ARGUMENT p, uint32_t size) {
    return nm_from_pointer_and_count<NM_VOID_POINTER>(::realloc(p.c_pointer(), size),
                                                      static_cast<int32_t>(size));
  }
  static void free(S_POINTER_ARGUMENT p) { c_free(p.c_pointer()); }
};

#endif
