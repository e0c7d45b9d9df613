/*
 * Builds the malloc, realloc and free cells, each a constant-initialised local filled on demand
 * with a capture-free lambda wrapped as a routine object.
 */
#include "system/s_stdlib_static.h"

#include <cstdint>

#include "memory/nm_routine_object.h"

NM_CELL_REF<NM_ROUTINE> S_STDLIB_STATIC::malloc_routine() {
  static constinit NM_CELL_ACCESSOR<NM_ROUTINE> cell;
  return cell([] {
    // Unqualified malloc finds this class's static wrapper, not ::malloc, so the result is already
    // the NM_VOID_POINTER that MALLOC_SIGNATURE names.
    return nm_from_routine(
        nm_routine_object<MALLOC_SIGNATURE>([](uint32_t size) { return malloc(size); }));
  });
}

NM_CELL_REF<NM_ROUTINE> S_STDLIB_STATIC::realloc_routine() {
  static constinit NM_CELL_ACCESSOR<NM_ROUTINE> cell;
  return cell([] {
    return nm_from_routine(nm_routine_object<REALLOC_SIGNATURE>(
        [](const NM_VOID_POINTER& p, uint32_t size) { return realloc(p, size); }));
  });
}

NM_CELL_REF<NM_ROUTINE> S_STDLIB_STATIC::free_routine() {
  static constinit NM_CELL_ACCESSOR<NM_ROUTINE> cell;
  return cell([] {
    return nm_from_routine(
        nm_routine_object<FREE_SIGNATURE>([](const NM_VOID_POINTER& p) { free(p); }));
  });
}
