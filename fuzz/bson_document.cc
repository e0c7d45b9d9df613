// Fuzz target: a BSON document from outside, parsed element by element on its bytes alone,
// walked with the iterator and every reader, looked up with find_element, and printed.
//
// The input is the document's bytes. The walk starts at the first byte with the extent of the
// input known, and through a document record over the input whose bytes are declared readable
// (as a received reply's are), and goes into every sub-document, array and scope. The printer
// prints the input from a pointer of known extent and from the record.
//
// Stepping over an element of a type the iterator does not know ends the process (exit status
// -5, the system's behaviour): the walk does not step over one (document_walk.h) and
// find_element looks only for keys that lie before the first. The printer prints the input as
// it is: it complains about an unknown type and then steps over it, and there the error
// handler hook, which the fatal path calls first, throws UNKNOWN_TYPE_STEPPED back into this
// target instead of letting the process end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bson/bson_element.h"
#include "bson/p_src_bson_static.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "fuzz/document_walk.h"
#include "fuzz/fuzz_support.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_routine.h"
#include "memory/nm_tuple.h"
#include "memory/nm_utilities.h"

using namespace fuzz_walk;

namespace {

const bool output_discarded = discard_standard_output();

// Thrown by the error handler hook: the fatal path was taken (a step over an unknown type).
struct UNKNOWN_TYPE_STEPPED {};

const bool handler_set = [] {
  P_SRC_BSON_STATIC::error_handler_hook()->item =
      std::make_shared<NM_ROUTINE>(nm_from_routine(nm_routine_object<void(NM_INTEGER_8_POINTER)>(
          [](NM_INTEGER_8_POINTER) { throw UNKNOWN_TYPE_STEPPED{}; })));
  return true;
}();

// Prints with `print`, up to the step over an unknown type when there is one.
template <class F>
void print_up_to_an_unknown_type(F&& print) {
  try {
    print();
  } catch (const UNKNOWN_TYPE_STEPPED&) {
  }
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

// The element parser on the input's bytes alone, at each of its first offsets: an element it
// answers lies within the bounds, key, value and (for a known type) the value's bytes.
void parse_at_every_offset(const char* begin, size_t size) {
  const char* end = begin + size;
  for (size_t offset = 0; offset < size && offset < 64; ++offset) {
    bson_walk::ELEMENT element;
    bson_walk::parse_element(element, begin + offset, begin, end);
    if (element.type == 0) continue;
    if (element.key != begin + offset + 1 || element.value <= element.key || element.value > end)
      __builtin_trap();
    if (element.key[element.value - element.key - 1] != 0) __builtin_trap();
    if (element.size != bson_walk::UNKNOWN_TYPE &&
        (element.size < 0 || element.size > end - element.value)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const EXACT_BLOCK input(fuzz_bytes(data, size));
  parse_at_every_offset(input.data(), size);
  // Readers and the walk, from a pointer of known extent.
  set_walked_bytes(input.data(), size);
  walk(input.bounded(), nullptr, true);
  // A record's buffer carries no extent: a walk over it trusts the document's declared length,
  // as it may for the documents the cursor hands out (each checked to lie wholly inside its
  // reply). Only inputs whose declared length lies inside them go through a record.
  const bool fits = size >= 5 && [&] {
    int32_t declared;
    std::memcpy(&declared, data, sizeof declared);
    return declared >= 5 && static_cast<size_t>(declared) <= size;
  }();

  if (fits) {
    PD_BSON record = nm_new_struct<PD_BSON>();
    P_SRC_BSON_STATIC().adopt_finished_data(record.as_class_pointer(), input.unbounded());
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
    look_up_keys(record.as_class_pointer());
  }

  // The printer, over the input as it is, unknown types included.
  PD_BSON printer = nm_new_struct<PD_BSON>();
  print_up_to_an_unknown_type([&] { printer.print_raw_document(input.bounded(), 0); });
  if (fits) {
    P_SRC_BSON_STATIC().adopt_finished_data(printer.as_class_pointer(), input.unbounded());
    print_up_to_an_unknown_type([&] { printer.print_document(); });
  }
  std::fflush(stdout);
  return 0;
}
