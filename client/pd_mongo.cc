// The connection record: its pointer fields and the routines that set up and write its error
// state.
#include "client/pd_mongo.h"

#include <cstdint>

#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "memory/nm_bytes.h"

NM_RECORD_FIELD_DEFINED(PD_MONGO, NM_STRUCT_FIELD<PD_MONGO_HOST_PORT>, primary, set_primary,
                        PRIMARY_OFFSET)
NM_RECORD_FIELD_DEFINED(PD_MONGO, NM_STRUCT_FIELD<PD_MONGO_REPLSET>, replset, set_replset,
                        REPLSET_OFFSET)
NM_RECORD_FIELD_READ_DEFINED(PD_MONGO, NM_STRUCT_FIELD<PD_MONGO_WRITE_CONCERN>,
                             default_write_concern, DEFAULT_WRITE_CONCERN_OFFSET)
NM_INTEGER_8_POINTER PD_MONGO::errstr_at(void* record) {
  return nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(nm_offset(record, ERRSTR_OFFSET),
                                                         ERRSTR_COUNT);
}

NM_INTEGER_8_POINTER PD_MONGO::lasterrstr_at(void* record) {
  return nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(nm_offset(record, LASTERRSTR_OFFSET),
                                                         LASTERRSTR_COUNT);
}

// ---------------------------------------------------------------------------------------------
// Error state.

namespace {

// Copies the first n bytes of `source` into the text field at `field` and makes the last of
// them the NUL; n below 1 stores the empty text. The source may lie over the field itself (a
// message taken from the connection's own text): the bytes are then moved as memmove does.
void store_text(const NM_INTEGER_8_POINTER& field, const NM_POINTER_BASE& source, int32_t n) {
  if (n < 1) {
    field.put_at(0, 0);
    return;
  }
  const uintptr_t to = reinterpret_cast<uintptr_t>(field.c_pointer);
  const uintptr_t from = reinterpret_cast<uintptr_t>(source.c_pointer);
  const uint32_t count = static_cast<uint32_t>(n);
  if (from + count <= to || to + count <= from) {
    S_STRING_STATIC::memcpy(field, source, count);
  } else if (from > to) {
    const NM_INTEGER_8_POINTER bytes = nm_cast<NM_INTEGER_8_POINTER>(source);
    for (int32_t i = 0; i < n; ++i) field.put_at(bytes.item_at(i), i);
  } else if (from < to) {
    const NM_INTEGER_8_POINTER bytes = nm_cast<NM_INTEGER_8_POINTER>(source);
    for (int32_t i = n - 1; i >= 0; --i) field.put_at(bytes.item_at(i), i);
  }
  field.put_at(0, n - 1);
}

}  // namespace

void PD_MONGO::connection_struct_init() {
  const NM_CLASS_POINTER<PD_MONGO> record = as_class_pointer();
  memset(record, 0, C_SIZE);
  set_max_document_size(DEFAULT_MAX_DOCUMENT_SIZE);
}

void PD_MONGO::set_connection_error(int32_t code, const NM_POINTER_BASE& message, int32_t number) {
  set_err(code);
  set_errno_code(number);
  if (message.is_null()) return;
  int32_t n = strlen(message) + 1;
  if (n > ERRSTR_COUNT) n = ERRSTR_COUNT;
  store_text(errstr_at(internal_c_pointer), message, n);
}

void PD_MONGO::clear_connection_error() {
  set_err(PC_MONGO_ERROR_T::no_error);
  set_errno_code(0);
  set_last_error_code(0);
  memset(errstr_at(internal_c_pointer), 0, ERRSTR_COUNT);
  memset(lasterrstr_at(internal_c_pointer), 0, LASTERRSTR_COUNT);
}

void PD_MONGO::record_server_error(PD_BSON_ITERATOR& iterator,
                                   const NM_CLASS_POINTER<PD_BSON>& answer) {
  const int32_t type = iterator.element_type_code();
  // The text and its stored length (its bytes with the NUL). Any type but a string or a symbol
  // gives the empty text.
  NM_INTEGER_8_POINTER text = nm_cast<NM_INTEGER_8_POINTER>(c_string_literal(""));
  int32_t n = 1;
  if (type == PC_BSON_TYPE::BSON_STRING || type == PC_BSON_TYPE::BSON_SYMBOL) {
    text = iterator.value_as_string();
    n = iterator.raw_int32_at_value();
    // Never more than the field holds, nor more than the answer has from the text on (the
    // value's extent less its 4-byte length), whatever the stored length says. The last byte
    // copied becomes the NUL, so a text without its NUL still ends inside the field; a length
    // below 1 gives the empty text.
    if (n > LASTERRSTR_COUNT) n = LASTERRSTR_COUNT;
    const NM_INTEGER_8_POINTER value = iterator.element_value_ptr();
    if (value.byte_count != NM_POINTER_BASE::UNKNOWN_EXTENT && n > value.byte_count - 4)
      n = value.byte_count - 4;
  }

  // The code is read before the text is stored, so that the walk reads the answer as it came.
  const int32_t code_type = iterator.find_element(answer, c_string_literal("code"));
  const int32_t code = iterator.value_as_int();
  store_text(lasterrstr_at(internal_c_pointer), text, n);
  if (code_type != PC_BSON_TYPE::BSON_NULL) set_last_error_code(code);
}
