// The document record: a BSON document under construction or being read.
//
// A C structure of 156 bytes, alignment 4 (native i386 layout). A record made by default
// creation holds undefined fields until a start, make_empty_document or an adopt sets them.
//
// States: open (finished 0, after a start), finished (finished 1, length written), released
// (buffer and write_pos null, finished 1), read-only (finished 1 over bytes it does not own:
// the shared empty document or an adopted buffer). The record owns `buffer` from a start until
// release_document; a read-only record is dropped without release_document.
//
// The document format: a 32-bit little-endian total length (its own 4 bytes and the terminator
// included), the elements, a 0 byte. An element is a type byte, the key as a C string and the
// value laid out by type; the smallest document is 05 00 00 00 00.
#ifndef BRINDLE_BSON_PD_BSON_H
#define BRINDLE_BSON_PD_BSON_H

#include <cstdint>

#include "bson/p_src_bson_static.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"

class PD_BSON_ITERATOR;
class PD_BSON_OID_T;
class PD_BSON_TIMESTAMP_T;

class PD_BSON : public NM_CLASS_SKELETON<PD_BSON>, public P_SRC_BSON_STATIC {
 public:
  static constexpr const char* NAME = "PD_BSON";
  static constexpr int32_t C_SIZE = 156;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t BUFFER_OFFSET      = 0;   // bytes 0-3: char *buffer: first byte of the document
  static constexpr int32_t WRITE_POS_OFFSET   = 4;   // bytes 4-7: char *write_pos: where the next byte goes
  static constexpr int32_t CAPACITY_OFFSET    = 8;   // bytes 8-11: int capacity: bytes allocated at buffer
  static constexpr int32_t FINISHED_OFFSET    = 12;  // bytes 12-15: int finished
  static constexpr int32_t STACK_OFFSET       = 16;  // bytes 16-143: int stack[32]
  static constexpr int32_t STACK_DEPTH_OFFSET = 144; // bytes 144-147: int stack_depth
  static constexpr int32_t ERROR_FLAGS_OFFSET = 148; // bytes 148-151: int error_flags
  static constexpr int32_t ERROR_TEXT_OFFSET  = 152; // bytes 152-155: char *error_text
  // clang-format on
  static constexpr int32_t STACK_COUNT = 32;

  // The bits of `error_flags`. All are set by OR except ERROR_SIZE_OVERFLOW, which replaces the
  // whole word. Every start, make_empty_document and release_document clear the word.
  // clang-format off
  static constexpr int32_t ERROR_SIZE_OVERFLOW = 1;  // the buffer cannot grow within 32 bits
  static constexpr int32_t ERROR_BAD_UTF8 = 2;       // a key or string value is not UTF-8; finish refuses
  static constexpr int32_t ERROR_KEY_HAS_DOT = 4;    // a key holds '.'; inserts refuse
  static constexpr int32_t ERROR_KEY_DOLLAR = 8;     // a key starts with an unallowed '$'; inserts refuse
  static constexpr int32_t ERROR_FINISHED = 16;      // an append to a document that is not open
  // clang-format on

  // --- Field accessors (inline, here) -------------------------------------------------------
  // On the record object (at internal_c_pointer + offset) and, as the *_at forms, on the C
  // address of a record. Pointer fields read as a new NM_INTEGER_8_POINTER of unknown extent and
  // are written from any pointer object's c_pointer.

  NM_RECORD_FIELD(NM_CHARS_FIELD, buffer_pointer, set_buffer, BUFFER_OFFSET)
  NM_RECORD_FIELD(NM_CHARS_FIELD, write_pos_pointer, set_write_pos, WRITE_POS_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, capacity, set_capacity, CAPACITY_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, finished, set_finished, FINISHED_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, stack_depth, set_stack_depth, STACK_DEPTH_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, error_flags, set_error_flags, ERROR_FLAGS_OFFSET)
  NM_RECORD_FIELD(NM_CHARS_FIELD, error_text_pointer, set_error_text, ERROR_TEXT_OFFSET)

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_32_ARRAY& stack() { return array_view(stack_view_, STACK_OFFSET, STACK_COUNT); }

  // --- Building (bson/bson_builder.cc) ------------------------------------------------------
  // notify_error_handler is defined in bson/bson_hooks.cc, object_id_text in bson/bson_oid.cc.

  // Opens the document over a new buffer of `size` bytes from alloc_or_fail (none for 0):
  // capacity := size, write_pos := buffer + 4, then clear_builder_state. The bytes are not
  // cleared. A buffer held before is not freed.
  void init_buffer(int32_t size);
  // init_buffer (initial_buffer_size, 128).
  void start_document();
  void start_document_sized(int32_t size);
  // Makes room for `need` more bytes: unchanged when they fit; otherwise the buffer moves to
  // (capacity + need) * 1.5 bytes (2147483647 when that does not fit 32 bits), and never to
  // less than the bytes written plus `need`. -1 with error_flags := ERROR_SIZE_OVERFLOW when
  // capacity + need is already 2147483647.
  int32_t ensure_room(int32_t need);
  // Copy 1, 4 or `count` bytes to write_pos and advance it. REQUIRES: room (ensure_room).
  void put_byte(int32_t byte);
  void put_4_bytes(const NM_POINTER_BASE& four);
  void put_bytes(const NM_POINTER_BASE& bytes, int32_t count);
  // Writes the type byte and the key of a new element whose value takes `size` bytes, after
  // making room for all of it. -1 (nothing written) when the document is not open
  // (ERROR_FINISHED), when room cannot be made, or when the key is not UTF-8 (the error
  // handler is told). The caller then writes exactly `size` value bytes.
  int32_t begin_element(int32_t type, const NM_POINTER_BASE& key, int32_t size);
  // Tells the error handler hook "BSON error." when one is set; nothing otherwise.
  void notify_error_handler();

  // The appenders: 0, or -1 with nothing written (see begin_element).
  int32_t append_string_element(const NM_POINTER_BASE& key, const NM_POINTER_BASE& text);
  int32_t append_object_id(const NM_POINTER_BASE& key, const NM_CLASS_POINTER<PD_BSON_OID_T>& oid);
  // Generates a new object id (consuming a counter value even when the key is refused) and
  // appends it.
  int32_t append_new_object_id(const NM_POINTER_BASE& key);
  int32_t append_int32_element(const NM_POINTER_BASE& key, int32_t value);

  // Writes the terminator and the total length: 0, also for a document already finished. -1,
  // with the document left open, when ERROR_BAD_UTF8 is set or room cannot be made.
  int32_t finish_document();
  // Frees the buffer through the free hook (a null buffer too) and leaves the record released:
  // error_flags 0, buffer and write_pos null, finished 1. Harmless when repeated.
  void release_document();
  // Makes the record the shared constant empty document (not owned, read-only) and answers a
  // structure pointer to the record's own block.
  NM_CLASS_POINTER<PD_BSON> make_empty_document();
  // finished, stack_depth, error_flags := 0 and error_text := null, in this order.
  void clear_builder_state();
  // buffer := data; nothing else changes. Answers 0.
  int32_t adopt_document_data(const NM_POINTER_BASE& data);

  // Writes the 24 lowercase hexadecimal digits of the 12 bytes of `id` (high nibble first, in
  // stored order) and a NUL into `out`, which has room for 25 bytes.
  void object_id_text(const NM_CLASS_POINTER<PD_BSON_OID_T>& id, const NM_POINTER_BASE& out);

  // --- Reading (bson/bson_readers.cc) and printing (bson/bson_printer.cc) --------------------

  // A new timestamp record holding the increment (value bytes 0-3) and the seconds (bytes 4-7)
  // of the element at `iterator`, whatever its type.
  PD_BSON_TIMESTAMP_T element_timestamp(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator);
  // Lets `scope` read the scope document inside the code-with-scope element at `iterator`, in
  // place and read-only (finished 1, owning nothing); for another type `scope` becomes the
  // empty document.
  void element_code_scope(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator,
                          const NM_CLASS_POINTER<PD_BSON>& scope);
  // Prints the record's document through the printf hook: one line per element, "\t" per
  // level, "%s : %d \t " with the key and the type code, then the value.
  void print_document();
  // Prints the document whose first byte (the length prefix) is at `data`, at nesting `depth`.
  // Nested documents are printed without recursion, down to 1000 levels below `data`; what
  // lies deeper is not printed and is reported on the standard error stream instead.
  void print_raw_document(const NM_INTEGER_8_POINTER& data, int32_t depth);

  // --- Globals (the cells here; make_empty_document_literal in bson/bson_builder.cc,
  // make_hex_digits in bson/bson_oid.cc) -----------------------------------------------------

  // The size of the buffer of start_document.
  NM_CELL(int32_t, initial_buffer_size, [] { return 128; })
  // The shared empty document 05 00 00 00 00: the C copy of the literal, never owned by a
  // record and never written.
  NM_CELL(NM_INTEGER_8_POINTER, empty_document_literal, make_empty_document_literal)
  // The 16 characters "0123456789abcdef", without a NUL.
  NM_CELL(NM_INTEGER_8_ARRAY, hex_digits, make_hex_digits)
  // (format, values...): the C printf, called through libffi; the document printer's output.
  NM_CELL(NM_ROUTINE, printf_hook, [] { return printf_routine()->item; })

 private:
  struct PRINT_LEVEL;  // a document whose printing waits for one nested in it

  static NM_INTEGER_8_POINTER make_empty_document_literal();
  static NM_INTEGER_8_ARRAY make_hex_digits();

  NM_VIEW<NM_INTEGER_32_ARRAY> stack_view_;
};

#endif
