// The functions of stdlib.h that the client library calls: plain C forms and the memory-model
// wrappers of the allocation functions, and the C library routine cells of malloc, realloc and
// free that the BSON hooks start with. An empty class of static operations, inherited by its
// callers; see s_string_static.h for the conventions of the wrappers.
#ifndef BRINDLE_SYSTEM_S_STDLIB_STATIC_H
#define BRINDLE_SYSTEM_S_STDLIB_STATIC_H

#include <cstdint>
#include <cstdlib>

#include "memory/nm_pointer.h"
#include "memory/nm_routine.h"
#include "memory/nm_static.h"
#include "system/s_pointer_argument.h"

class S_STDLIB_STATIC {
 public:
  static void c_free(void* p) { ::free(p); }
  [[noreturn]] static void c_exit(int status) { ::exit(status); }
  static void c_srand(unsigned int seed) { ::srand(seed); }
  static int c_rand() { return ::rand(); }

  // A new block of `size` bytes (not zeroed) as a void pointer whose byte_count is `size`; the
  // pointer holds null when the allocation fails (not tested here). The caller frees the block.
  static NM_VOID_POINTER malloc(uint32_t size) {
    return nm_pointer_over<NM_VOID_POINTER>(::malloc(size), static_cast<int32_t>(size));
  }
  // The block at p resized to `size` bytes, as a new void pointer whose byte_count is `size`.
  // The object p is left as it was: it still holds the old address, which C may have freed.
  static NM_VOID_POINTER realloc(S_POINTER_ARGUMENT p, uint32_t size) {
    return nm_pointer_over<NM_VOID_POINTER>(::realloc(p.c_pointer(), size),
                                            static_cast<int32_t>(size));
  }
  static void free(S_POINTER_ARGUMENT p) { c_free(p.c_pointer()); }

  // --- Routine cells ------------------------------------------------------------------------
  // The C function pointers of malloc, realloc and free that the BSON hooks start with. Each
  // is an NM_ROUTINE over a routine object on the wrapper above (operands: size; pointer
  // object and size; pointer object), with a C-callable closure registered for it: C code
  // calling the address runs the wrapper, and the system's own calls through the NM_ROUTINE
  // run the wrapper directly, not through libffi. Made on first use and kept for the run (the
  // cell's `value()` is the routine); a failure making one is kept and raised again.
  //
  // The signatures their routine objects are declared with: a call through one of these cells
  // (or a hook that starts with it) by pointer_call_as / procedure_call_as of the signature runs
  // the wrapper with no argument tuple.
  using MALLOC_SIGNATURE = NM_VOID_POINTER(uint32_t);
  using REALLOC_SIGNATURE = NM_VOID_POINTER(const NM_VOID_POINTER&, uint32_t);
  using FREE_SIGNATURE = void(const NM_VOID_POINTER&);
  static NM_CELL_REF<NM_ROUTINE> malloc_routine();
  static NM_CELL_REF<NM_ROUTINE> realloc_routine();
  static NM_CELL_REF<NM_ROUTINE> free_routine();
};

#endif
