// The BSON unit: the functions and globals of the BSON layer that do not run on one of its
// records. It keeps the library's hooks (allocation, formatting, error reporting), the checked
// allocation built on them, the fatal path, and the document routines that take the document
// as a pointer to a PD_BSON record. Its definitions lie in several files of bson/; each section
// below names the file that defines it.
//
// The unit has no fields. PD_BSON inherits it, so its routines run on a document record too;
// code elsewhere calls them on a fresh P_SRC_BSON_STATIC object. Its globals are process-wide
// cells made on first use and kept for the run, whichever object reads them.
//
// Results follow C: 0 for success, -1 for failure. A failed allocation never returns: it takes
// the fatal path ("error: %s\n" on the standard error stream, exit status -5).
#ifndef BRINDLE_BSON_P_SRC_BSON_STATIC_H
#define BRINDLE_BSON_P_SRC_BSON_STATIC_H

#include <cstdint>

#include "memory/nm_array.h"
#include "memory/nm_class.h"
#include "memory/nm_pointer.h"
#include "memory/nm_routine.h"
#include "memory/nm_static.h"
#include "memory/nm_tuple.h"
#include "memory/nm_utilities.h"
#include "system/s_stdio_static.h"
#include "system/s_stdlib_static.h"
#include "system/s_string_static.h"

class PD_BSON;

class P_SRC_BSON_STATIC : public NM_UTILITIES,
                          public S_STRING_STATIC,
                          public S_STDIO_STATIC,
                          public S_STDLIB_STATIC {
 public:
  // --- Hooks (the cells here; error_printer and its routine in bson/bson_hooks.cc) ----------
  // Function-pointer cells through which the whole client library allocates, formats and
  // reports. Each is made on first use and kept for the run; nothing stores another routine
  // into one. A hook counts as set when its c_pointer is not null; the three made over the null
  // address (error handler, object-id increment and fuzz) stay unset and are tested before use.

  // (size: 32-bit unsigned) -> pointer object of extent size: the C library's malloc.
  NM_CELL(NM_ROUTINE, malloc_hook, [] { return malloc_routine()->item; })
  // (pointer object, size) -> pointer object over the moved block: the C library's realloc.
  NM_CELL(NM_ROUTINE, realloc_hook, [] { return realloc_routine()->item; })
  // (pointer object): the C library's free.
  NM_CELL(NM_ROUTINE, free_hook, [] { return free_routine()->item; })
  // (buffer, format, values...): the C sprintf, called through libffi.
  NM_CELL(NM_ROUTINE, sprintf_hook, [] { return sprintf_routine()->item; })
  // (format, values...): error_printer_routine, so the standard error stream.
  NM_CELL(NM_ROUTINE, error_printer_hook, [] { return error_printer_routine()->item; })
  // (message): never set.
  NM_CELL(NM_ROUTINE, error_handler_hook, [] { return nm_null<NM_ROUTINE>(); })
  // () -> the counter value of a new object id: never set.
  NM_CELL(NM_ROUTINE, oid_increment_hook, [] { return nm_null<NM_ROUTINE>(); })
  // () -> the random middle word of object ids: never set.
  NM_CELL(NM_ROUTINE, oid_fuzz_hook, [] { return nm_null<NM_ROUTINE>(); })

  // The function pointer of error_printer: a routine object that runs error_printer (with a
  // C-callable closure made for it and never freed). Calls through error_printer_hook run
  // error_printer directly, not through libffi.
  NM_CELL(NM_ROUTINE, error_printer_routine, make_error_printer_routine)

  // The variadic error printer: `arguments` holds the format (a C string object) and then the
  // values, as one tuple. Writes the formatted text on the standard error stream through the
  // vfprintf wrapper and answers what vfprintf answers.
  int32_t error_printer(const NM_TUPLE& arguments);

  // --- Checked allocation and the fatal path (bson/bson_hooks.cc) ---------------------------

  // A new block of `size` bytes from the malloc hook: a void pointer object of extent `size`.
  // Never null: a null answer takes the fatal path with "malloc() failed". A size of 0 is
  // passed on as it is.
  NM_VOID_POINTER alloc_or_fail(int32_t size);
  // The block of `p` moved to `size` bytes by the realloc hook (p itself is left as it was).
  // Never null: a null answer takes the fatal path with "realloc() failed".
  NM_VOID_POINTER realloc_or_fail(const NM_POINTER_BASE& p, int32_t size);
  // Frees the block of `p` through the free hook; a null address is passed on (and ignored).
  void free_via_hook(const NM_POINTER_BASE& p);
  // Returns when `ok` is not 0. Otherwise: the error handler hook (when set) gets `message`,
  // the error printer hook writes "error: %s\n" with `message`, and the process exits with
  // status -5 (251 as a parent sees it). Nothing is closed or released on the way out.
  void fatal_unless_ok(int32_t ok, const NM_POINTER_BASE& message);

  // --- Byte order (bson/bson_oid.cc) --------------------------------------------------------

  // out[k] := in[3 - k] for k = 0..3: stores a native 32-bit value most significant byte first.
  void swap_4_bytes(const NM_INTEGER_8_POINTER& out, const NM_INTEGER_8_POINTER& in);

  // --- Document routines on a document pointer (bson/bson_builder.cc) -----------------------

  // The little-endian total length in the first 4 bytes of the document's buffer, finished or
  // not; 0 for a null document pointer or a null buffer.
  int32_t document_size(const NM_CLASS_POINTER<PD_BSON>& document);
  // Appends an element of `type` (2 string, 13 code, 14 symbol) holding the first `length`
  // bytes of `text` and a NUL. A text that is not valid UTF-8 is refused (-1, ERROR_BAD_UTF8,
  // nothing written, no error handler call).
  int32_t append_text_element(const NM_CLASS_POINTER<PD_BSON>& document, const NM_POINTER_BASE& key,
                              const NM_POINTER_BASE& text, int32_t length, int32_t type);
  // Checks a key of `length` bytes by all three rules of the encoding unit: -1 on bad UTF-8; a
  // '.' or an unallowed leading '$' only sets its bit in the document.
  int32_t validate_key_text(const NM_CLASS_POINTER<PD_BSON>& document, const NM_POINTER_BASE& key,
                            int32_t length);
  // Lets the document read `data` (bytes it does not own, such as a received reply) as a
  // finished document: buffer := data, finished := 1. Answers 0. Such a document is dropped
  // without release_document.
  int32_t adopt_finished_data(const NM_CLASS_POINTER<PD_BSON>& document,
                              const NM_POINTER_BASE& data);

 private:
  static NM_ROUTINE make_error_printer_routine();
};

#endif
