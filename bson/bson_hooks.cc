// The library's hooks: checked allocation, release, the error printer and the fatal path.
#include <cstdio>
#include <cstdlib>

#include "p_src_bson_static.h"
#include "pd_bson.h"

NM_VOID_POINTER P_SRC_BSON_STATIC::alloc_or_fail(int32_t size) {
  const NM_INTEGER_8_ARRAY& message = c_string_literal("malloc() failed");
  const NM_VOID_POINTER answer = nm_from_pointer_and_count<NM_VOID_POINTER>(
      std::malloc(static_cast<uint32_t>(size)), size);
  fatal_unless_ok(!answer.is_null(), message);
  return answer;
}

NM_VOID_POINTER P_SRC_BSON_STATIC::realloc_or_fail(const NM_POINTER_BASE& p, int32_t size) {
  const NM_INTEGER_8_ARRAY& message = c_string_literal("realloc() failed");
  const NM_VOID_POINTER answer = nm_from_pointer_and_count<NM_VOID_POINTER>(
      std::realloc(p.c_pointer, static_cast<uint32_t>(size)), size);
  fatal_unless_ok(!answer.is_null(), message);
  return answer;
}

void P_SRC_BSON_STATIC::free_via_hook(const NM_POINTER_BASE& p) { std::free(p.c_pointer); }

void P_SRC_BSON_STATIC::fatal_unless_ok(int32_t ok, const NM_POINTER_BASE& message) {
  const NM_INTEGER_8_ARRAY& format = c_string_literal("error: %s\n");
  if (ok != 0) return;
  std::fprintf(stderr, static_cast<const char*>(format.c_pointer), static_cast<const char*>(message.c_pointer));
  std::exit(-5);
}

void PD_BSON::notify_error_handler() {}
