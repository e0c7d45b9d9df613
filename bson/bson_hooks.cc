// The library's hooks: checked allocation, release, the error printer and the fatal path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "memory/nm_bytes.h"
#include "memory/nm_routine.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_static.h"
#include "memory/nm_tuple.h"
#include "memory/nm_va_list.h"
#include "system/sd_io_file.h"

namespace {

constexpr int32_t FATAL_EXIT_STATUS = -5;  // 251 as a parent process sees it

bool is_set(const NM_ROUTINE& hook) { return !hook.is_null(); }

// The steps of fatal_unless_ok after a failed check, kept apart from the check, which every
// allocation makes.
[[noreturn, gnu::noinline, gnu::cold]] void end_the_process(const NM_INTEGER_8_ARRAY& format,
                                                            const NM_POINTER_BASE& message) {
  const NM_INTEGER_8_POINTER text = nm_cast<NM_INTEGER_8_POINTER>(message);
  const NM_ROUTINE& handler = P_SRC_BSON_STATIC::error_handler_hook()->value();
  if (is_set(handler)) handler.procedure_call(nm_tuple(text));
  P_SRC_BSON_STATIC::error_printer_hook()->value().procedure_call(nm_tuple(format, text));
  S_STDLIB_STATIC::c_exit(FATAL_EXIT_STATUS);
}

// fatal_unless_ok, inline in the allocations.
[[gnu::always_inline]] inline void check_or_end(int32_t ok, const NM_POINTER_BASE& message) {
  const NM_INTEGER_8_ARRAY& format = NM_KEPT_LITERAL("error: %s\n");
  if (ok != 0) [[likely]]
    return;
  end_the_process(format, message);
}

}  // namespace

NM_VOID_POINTER P_SRC_BSON_STATIC::alloc_or_fail(int32_t size) {
  const NM_INTEGER_8_ARRAY& message = NM_KEPT_LITERAL("malloc() failed");
  const NM_VOID_POINTER answer =
      malloc_hook()->value().pointer_call_as<MALLOC_SIGNATURE>(static_cast<uint32_t>(size));
  check_or_end(answer.is_null() ? 0 : 1, message);
  return answer;
}

NM_VOID_POINTER P_SRC_BSON_STATIC::realloc_or_fail(const NM_POINTER_BASE& p, int32_t size) {
  const NM_INTEGER_8_ARRAY& message = NM_KEPT_LITERAL("realloc() failed");
  const NM_VOID_POINTER block = nm_view_as<NM_VOID_POINTER>(p);
  const NM_VOID_POINTER answer = realloc_hook()->value().pointer_call_as<REALLOC_SIGNATURE>(
      block, static_cast<uint32_t>(size));
  check_or_end(answer.is_null() ? 0 : 1, message);
  return answer;
}

void P_SRC_BSON_STATIC::free_via_hook(const NM_POINTER_BASE& p) {
  const NM_VOID_POINTER block = nm_view_as<NM_VOID_POINTER>(p);
  free_hook()->value().procedure_call_as<FREE_SIGNATURE>(block);
}

void P_SRC_BSON_STATIC::fatal_unless_ok(int32_t ok, const NM_POINTER_BASE& message) {
  check_or_end(ok, message);
}

NM_ROUTINE P_SRC_BSON_STATIC::make_error_printer_routine() {
  return nm_from_routine(nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>(
      [unit = P_SRC_BSON_STATIC()](const NM_TUPLE& arguments) mutable {
        return unit.error_printer(arguments);
      }));
}

int32_t P_SRC_BSON_STATIC::error_printer(const NM_TUPLE& arguments) {
  NM_VA_LIST ap;
  ap.set_direct_c_pointer(nullptr);
  NM_VA_LIST started;
  started.make_from_arguments(arguments,
                              *nm_attached(error_printer_routine()->value().routine.get()));
  ap = started;
  const NM_VA_LIST copy = ap;
  const auto* format = dynamic_cast<const NM_POINTER_BASE*>(arguments.reference(1));
  return vfprintf(c_stderr(), format, copy);
}

void PD_BSON::notify_error_handler() {
  const NM_INTEGER_8_ARRAY& message = NM_KEPT_LITERAL("BSON error.");
  const NM_ROUTINE& handler = error_handler_hook()->value();
  if (is_set(handler)) handler.procedure_call(nm_tuple(message));
}
