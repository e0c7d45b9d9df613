// Fuzz target: a BSON document from outside, walked with the iterator and every reader, looked
// up with find_element, and printed.
//
// The input is the document's bytes. The walk starts at the first byte with the extent of the
// input known, and through a document record over the input whose bytes are declared readable
// (as a received reply's are), and goes into every sub-document, array and scope. The printer
// prints the input from a pointer of known extent and from the record.
//
// Stepping over an element of a type the iterator does not know ends the process with exit
// status -5: that is the system's behaviour, not a fault. So the walk reads such an element
// with every reader but does not step over it, find_element looks only for keys that lie
// before it, and the printer prints a copy of the input in which the type byte of each such
// element it would reach is made a terminator, so that it prints up to that element.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nm_class_pointer.h"
#include "nm_utilities.h"
#include "p_src_bson_static.h"
#include "pc_bson_type.h"
#include "pd_bson.h"
#include "pd_bson_iterator.h"
#include "pd_bson_oid_t.h"
#include "pd_bson_timestamp_t.h"

namespace {

const bool output_discarded = discard_standard_output();

// The type codes the iterator steps over; every other code ends the process when stepped over.
bool is_known_type(int32_t type) { return static_cast<uint32_t>(type) <= PC_BSON_TYPE::BSON_LONG; }

const char* address_of(const NM_POINTER_BASE& p) { return static_cast<const char*>(p.c_pointer); }

// The bytes of the input being walked. A pointer that a reader answers into them claims no
// more bytes than are left of them.
const char* input_begin = nullptr;
const char* input_end = nullptr;

void check_extent(const NM_POINTER_BASE& p) {
  const char* at = address_of(p);
  if (at < input_begin || at > input_end) return;  // a literal or the empty element
  if (p.byte_count < 0 || p.byte_count > input_end - at) __builtin_trap();
}

// Reads the C string at `p` as C code would, up to its NUL, and fails (through AddressSanitizer)
// when the NUL is not within the memory it lies in.
void read_c_string(const NM_POINTER_BASE& p) {
  check_extent(p);
  volatile size_t length = std::strlen(address_of(p));
  (void)length;
}

// Reads the `count` bytes at `p`.
void read_bytes(const NM_POINTER_BASE& p, size_t count) {
  check_extent(p);
  volatile char sink = 0;
  for (size_t i = 0; i < count; ++i) sink = sink + address_of(p)[i];
}

// Calls every reader on the element under `iterator`, as the element's own type has it read
// (a text reader only on a text, a sub-document reader only on a sub-document), and checks
// that the pointers answered lie within the bytes they claim.
void read_element(PD_BSON_ITERATOR& iterator, PD_BSON& scope) {
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
  const int32_t type = iterator.element_type_code();
  read_c_string(iterator.element_key_ptr());
  const NM_INTEGER_8_POINTER value = iterator.element_value_ptr();
  check_extent(value);
  iterator.raw_byte_at_value();
  iterator.raw_int32_at_value();
  iterator.raw_int64_at_value();
  iterator.raw_double_at_value();
  iterator.value_as_date();
  iterator.value_as_bool();
  iterator.value_as_int();
  iterator.value_as_long();
  iterator.value_as_double();
  PD_BSON_ITERATOR::value_string_length(at);
  scope.element_timestamp(at);
  read_c_string(iterator.value_as_string());
  const NM_INTEGER_8_POINTER code = PD_BSON_ITERATOR::value_as_code(at);
  if (!code.is_null()) read_c_string(code);
  const NM_INTEGER_8_POINTER pattern = PD_BSON_ITERATOR::value_as_regex_pattern(at);
  switch (type) {
    case PC_BSON_TYPE::BSON_OID:
      read_bytes(iterator.value_as_oid_ptr(), PD_BSON_OID_T::C_SIZE);
      break;
    case PC_BSON_TYPE::BSON_REGEX:
      // The pattern, then the options right after its NUL.
      read_c_string(pattern);
      {
        volatile size_t options = std::strlen(address_of(pattern) + std::strlen(address_of(pattern)) + 1);
        (void)options;
      }
      break;
    case PC_BSON_TYPE::BSON_BINDATA:
      read_bytes(value, 5 + static_cast<size_t>(iterator.raw_int32_at_value()));
      break;
    default:
      break;
  }
}

// Walks the document whose first byte `bytes` points at, calling every reader on every
// element, into sub-documents, arrays and scopes, and up to (not over) the first element of
// an unknown type. Each unknown-type element reached, at any depth, goes into `unknown` (its
// type byte). `read` calls the readers on every element.
void walk(const NM_INTEGER_8_POINTER& bytes, std::vector<char*>* unknown, bool read) {
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  PD_BSON scope = nm_new_struct<PD_BSON>();
  iterator.iterator_start_at_buffer(bytes);
  for (int32_t type = iterator.iterator_advance(); type != 0; type = iterator.iterator_advance()) {
    if (type != iterator.element_type_code()) __builtin_trap();
    if (read) read_element(iterator, scope);
    if (!is_known_type(type)) {
      if (unknown != nullptr) {
        unknown->push_back(const_cast<char*>(address_of(iterator.element_key_ptr())) - 1);
      }
      return;
    }
    if (type == PC_BSON_TYPE::BSON_OBJECT || type == PC_BSON_TYPE::BSON_ARRAY) {
      walk(iterator.element_value_ptr(), unknown, read);
    } else if (type == PC_BSON_TYPE::BSON_CODEWSCOPE) {
      const NM_CLASS_POINTER<PD_BSON_ITERATOR> at = iterator.as_class_pointer();
      scope.element_code_scope(at, scope.as_class_pointer());
      if (scope.finished() != 1) __builtin_trap();
      walk(scope.buffer_pointer(), unknown, read);
    }
  }
  // At the end every later step answers 0 again.
  if (iterator.iterator_advance() != 0 || iterator.element_type_code() != 0) __builtin_trap();
}

// Looks up, through the record, the top-level keys before the first unknown-type element (and
// that element's own key), and a key that no element has when there is no such element.
void look_up_keys(const NM_CLASS_POINTER<PD_BSON>& document) {
  std::vector<std::string> keys;
  bool ended = false;  // the walk reached the end without meeting an unknown type
  {
    PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
    iterator.iterator_start(document);
    int32_t type = iterator.iterator_advance();
    for (; type != 0 && keys.size() < 8; type = iterator.iterator_advance()) {
      keys.push_back(NM_UTILITIES::string_from_c_pointer(iterator.element_key_ptr()));
      if (!is_known_type(type)) break;
    }
    ended = type == 0;
  }
  if (ended) keys.push_back(std::string("\x01 no such key", 13));
  for (const std::string& key : keys) {
    PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
    const NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string(key);
    const int32_t type = iterator.find_element(document, text);
    if (type != iterator.element_type_code()) __builtin_trap();
    if (type != 0 && NM_UTILITIES::string_from_c_pointer(iterator.element_key_ptr()) != key) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const EXACT_BLOCK input(fuzz_bytes(data, size));
  // Readers and the walk, from a pointer of known extent.
  input_begin = input.data();
  input_end = input.data() + size;
  walk(input.bounded(), nullptr, true);
  // A record's buffer is read as far as its declared readable region goes; a region of no
  // bytes holds nothing, so a record over no bytes would read past them.
  if (size == 0) return 0;

  // The same document through a record whose bytes are declared readable.
  PD_BSON record = nm_new_struct<PD_BSON>();
  P_SRC_BSON_STATIC().adopt_finished_data(record.as_class_pointer(), input.unbounded());
  PD_BSON_ITERATOR::declare_readable_region(input.bounded());
  {
    PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
    iterator.iterator_start(record.as_class_pointer());
    int32_t steps = 0;
    for (int32_t type = iterator.iterator_advance(); type != 0 && is_known_type(type);
         type = iterator.iterator_advance()) {
      // A copy continues the walk from the same element.
      if (++steps == 2) {
        PD_BSON_ITERATOR copy = iterator;
        if (copy.element_type_code() != type) __builtin_trap();
        if (is_known_type(type)) copy.iterator_advance();
      }
    }
  }
  look_up_keys(record.as_class_pointer());

  // The printer, over a copy in which every unknown-type element it would step over is made a
  // terminator. Making one a terminator can only end a walk earlier, so this settles after a
  // few rounds.
  const EXACT_BLOCK printed(fuzz_bytes(data, size));
  PD_BSON_ITERATOR::declare_readable_region(printed.bounded());
  std::vector<char*> unknown;
  bool settled = false;
  for (int round = 0; round < 64 && !settled; ++round) {
    unknown.clear();
    walk(printed.bounded(), &unknown, false);
    for (char* type_byte : unknown) *type_byte = 0;
    settled = unknown.empty();
  }
  if (settled) {
    PD_BSON printer = nm_new_struct<PD_BSON>();
    printer.print_raw_document(printed.bounded(), 0);
    P_SRC_BSON_STATIC().adopt_finished_data(printer.as_class_pointer(), printed.unbounded());
    printer.print_document();
  }
  PD_BSON_ITERATOR::withdraw_readable_region(printed.bounded());
  PD_BSON_ITERATOR::withdraw_readable_region(input.bounded());
  std::fflush(stdout);
  return 0;
}
