// The readers of the element under an iterator that are not inline: its key and value as
// pointers into the document's bytes, the readers taking an iterator pointer, and the document
// record's readers that fill a timestamp record or a scope document.
//
// Keys, texts, object ids and sub-documents are answered as pointers into the document's own
// bytes, with the extent that is left of the document from them on. An ended walk reads the
// empty element: an empty key, then zero value bytes.
#include <cstdint>

#include "bson/bson_element.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "memory/nm_bytes.h"
#include "memory/nm_static.h"

using bson_walk::ELEMENT;
using bson_walk::read_at;

namespace {

// The empty element that an ended walk reads: type 0, an empty key, then zero value bytes,
// enough for the widest fixed-size read (an object id).
constexpr int32_t EMPTY_ELEMENT_SIZE = 32;
const char empty_element[EMPTY_ELEMENT_SIZE] = {};
const char* const empty_element_end = empty_element + EMPTY_ELEMENT_SIZE;

// A char pointer over [p, end): the extent left of the document from p on.
NM_INTEGER_8_POINTER char_pointer(const char* p, const char* end) {
  return nm_pointer_over<NM_INTEGER_8_POINTER>(p, static_cast<int32_t>(end - p));
}

NM_INTEGER_8_POINTER pointer_at(const ELEMENT& element, const char* p) {
  return char_pointer(p, element.end);
}

// The key and the value; for the empty element an empty key and zero value bytes.
NM_INTEGER_8_POINTER key_pointer(const ELEMENT& element) {
  return element.key != nullptr ? pointer_at(element, element.key)
                                : char_pointer(empty_element + 1, empty_element_end);
}
NM_INTEGER_8_POINTER value_pointer(const ELEMENT& element) {
  return element.value != nullptr ? pointer_at(element, element.value)
                                  : char_pointer(empty_element + 2, empty_element_end);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Readers.

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::element_key_ptr() { return key_pointer(element_here()); }

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::element_value_ptr() { return value_pointer(element_here()); }

int64_t PD_BSON_ITERATOR::value_as_date() { return raw_int64_at_value(); }

const NM_CLASS_POINTER<PD_BSON_OID_T>* PD_BSON_ITERATOR::new_oid_pointer_prototype() {
  return new NM_CLASS_POINTER<PD_BSON_OID_T>(
      nm_from_pointer_and_count<NM_CLASS_POINTER<PD_BSON_OID_T>>(nullptr, 1));
}

const char* PD_BSON_ITERATOR::zero_bytes() { return empty_element + 2; }

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::empty_text() {
  // The kept literal "" as a char pointer, cast once and kept.
  static constinit NM_ONCE<const NM_INTEGER_8_POINTER> empty;
  return *empty.get(
      [] { return new NM_INTEGER_8_POINTER(nm_cast<NM_INTEGER_8_POINTER>(NM_KEPT_LITERAL(""))); });
}

int32_t PD_BSON_ITERATOR::value_string_length(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  return nm_attached(&iterator)->item_at(0).raw_int32_at_value();
}

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::value_as_regex_pattern(
    const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  return nm_attached(&iterator)->item_at(0).element_value_ptr();
}

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::value_as_code(
    const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  PD_BSON_ITERATOR at = nm_attached(&iterator)->item_at(0);
  const ELEMENT& element = current_element(at);
  switch (element.type) {
    case PC_BSON_TYPE::BSON_STRING:
    case PC_BSON_TYPE::BSON_CODE:
      return pointer_at(element, element.value + 4);
    case PC_BSON_TYPE::BSON_CODEWSCOPE:
      return pointer_at(element, element.value + 8);
    default:
      return nm_null<NM_INTEGER_8_POINTER>();
  }
}

// ---------------------------------------------------------------------------------------------
// Readers that fill records (routines of the document record).

PD_BSON_TIMESTAMP_T PD_BSON::element_timestamp(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  PD_BSON_ITERATOR at = nm_attached(&iterator)->item_at(0);
  const ELEMENT& element = at.element_here();
  PD_BSON_TIMESTAMP_T timestamp = nm_new_struct<PD_BSON_TIMESTAMP_T>();
  void* block = timestamp.ensured_c_pointer();
  const int32_t increment = read_at<int32_t>(element, 0);
  const int32_t seconds = read_at<int32_t>(element, 4);
  // The offsets by name, looked up once for the run.
  static const int32_t i_offset = PD_BSON_TIMESTAMP_T::field_offset("i");
  static const int32_t t_offset = PD_BSON_TIMESTAMP_T::field_offset("t");
  NM_INTEGER_32_POINTER::c_write(block, i_offset, increment);
  NM_INTEGER_32_POINTER::c_write(block, t_offset, seconds);
  return timestamp;
}

void PD_BSON::element_code_scope(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator,
                                 const NM_CLASS_POINTER<PD_BSON>& scope) {
  PD_BSON_ITERATOR at = nm_attached(&iterator)->item_at(0);
  const ELEMENT& element = at.element_here();
  PD_BSON record = nm_attached(&scope)->item_at(0);
  if (element.type != PC_BSON_TYPE::BSON_CODEWSCOPE) {
    record.make_empty_document();
    return;
  }
  const int32_t code_length = read_at<int32_t>(element, 4);
  record.set_buffer(pointer_at(element, element.value + 8 + code_length));
  record.clear_builder_state();
  record.set_finished(1);
}
