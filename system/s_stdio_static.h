// The functions of stdio.h that the BSON layer calls: vfprintf (the error printer's output) and
// sprintf, in plain C form and as memory-model wrappers, and the C library routine cells of
// printf and sprintf that the BSON hooks start with. An empty class of static operations,
// inherited by its callers; see s_string_static.h for the conventions of the wrappers.
#ifndef BRINDLE_SYSTEM_S_STDIO_STATIC_H
#define BRINDLE_SYSTEM_S_STDIO_STATIC_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "memory/nm_failure.h"
#include "memory/nm_routine.h"
#include "memory/nm_static.h"
#include "memory/nm_tuple.h"
#include "memory/nm_va_list.h"
#include "system/s_pointer_argument.h"

class S_STDIO_STATIC {
 public:
  static int c_vfprintf(FILE* stream, const char* format, va_list ap) {
    return ::vfprintf(stream, format, ap);
  }

  // Writes `format` with the arguments of `ap` on `stream` (in the program: c_stderr). The
  // list is handed to C as its argument_pointer: the packed image of its variadic arguments,
  // or the C va_list it was made from.
  static int32_t vfprintf(S_POINTER_ARGUMENT stream, S_POINTER_ARGUMENT format,
                          const NM_VA_LIST& ap) {
    return c_vfprintf(stream.as<FILE>(), format.as<const char>(),
                      as_c_va_list(ap.argument_pointer()));
  }
  static int32_t vfprintf(S_POINTER_ARGUMENT stream, S_POINTER_ARGUMENT format,
                          const NM_VA_LIST* ap) {
    return vfprintf(stream, format, *nm_attached(ap));
  }

  // The C addresses of sprintf and printf, for function-pointer values.
  static void* sprintf_address() { return reinterpret_cast<void*>(&::sprintf); }
  static void* printf_address() { return reinterpret_cast<void*>(&::printf); }

  // The C sprintf with the tuple of all its arguments in C order: the output buffer object, the
  // format object, then the values (see NM_ROUTINE::ffi_execute for how each is passed). Calls
  // an NM_ROUTINE over sprintf_address (made on the first call and kept for the run) through
  // libffi; answers sprintf's result. Nothing is checked: the buffer must have room for the text.
  static int32_t sprintf(const NM_TUPLE& arguments) {
    static const NM_ROUTINE routine = nm_from_pointer<NM_ROUTINE>(sprintf_address());
    return routine.integer_32_call(arguments);
  }

  // --- Routine cells ------------------------------------------------------------------------
  // The C function pointers of sprintf and printf that the BSON hooks start with: NM_ROUTINEs
  // over the C addresses, with no routine object, so their calls go through libffi. Made on
  // first use and kept for the run (the cell's `value()` is the routine); a failure making one
  // is kept and raised again.
  static NM_CELL_REF<NM_ROUTINE> sprintf_routine();
  static NM_CELL_REF<NM_ROUTINE> printf_routine();

 private:
  // On i386 a va_list is the address of the next argument in a packed argument area.
  static va_list as_c_va_list(void* argument_area) {
    static_assert(sizeof(va_list) == sizeof(void*));
    va_list ap;
    std::memcpy(&ap, &argument_area, sizeof ap);
    return ap;
  }
};

#endif
