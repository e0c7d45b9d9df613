// The connection record: its pointer fields and the routines that set up and write its error
// state.
#include "pd_mongo.h"

#include <cstdint>

#include "client_fields.h"
#include "pc_bson_type.h"
#include "pd_bson.h"
#include "pd_bson_iterator.h"

NM_CLASS_POINTER<PD_MONGO_HOST_PORT> PD_MONGO::primary_at(const void* record) {
  return client_class_pointer_field<PD_MONGO_HOST_PORT>(record, PRIMARY_OFFSET);
}

void PD_MONGO::set_primary_at(void* record, const NM_POINTER_BASE& p) {
  client_set_pointer_field<PD_MONGO_HOST_PORT>(record, PRIMARY_OFFSET, p);
}

NM_CLASS_POINTER<PD_MONGO_REPLSET> PD_MONGO::replset_at(const void* record) {
  return client_class_pointer_field<PD_MONGO_REPLSET>(record, REPLSET_OFFSET);
}

void PD_MONGO::set_replset_at(void* record, const NM_POINTER_BASE& p) {
  client_set_pointer_field<PD_MONGO_REPLSET>(record, REPLSET_OFFSET, p);
}

NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN> PD_MONGO::default_write_concern_at(const void* record) {
  return client_class_pointer_field<PD_MONGO_WRITE_CONCERN>(record, DEFAULT_WRITE_CONCERN_OFFSET);
}

NM_INTEGER_8_POINTER PD_MONGO::errstr_at(void* record) {
  return nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(nm_offset(record, ERRSTR_OFFSET), ERRSTR_COUNT);
}

NM_INTEGER_8_POINTER PD_MONGO::lasterrstr_at(void* record) {
  return nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(nm_offset(record, LASTERRSTR_OFFSET),
                                                         LASTERRSTR_COUNT);
}

// ---------------------------------------------------------------------------------------------
// Error state.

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
  const NM_INTEGER_8_POINTER text = errstr_at(internal_c_pointer);
  memcpy(text, message, static_cast<uint32_t>(n));
  text.put_at(0, n - 1);
}

void PD_MONGO::clear_connection_error() {
  set_err(PC_MONGO_ERROR_T::no_error);
  set_errno_code(0);
  set_last_error_code(0);
  memset(errstr_at(internal_c_pointer), 0, ERRSTR_COUNT);
  memset(lasterrstr_at(internal_c_pointer), 0, LASTERRSTR_COUNT);
}

void PD_MONGO::record_server_error(PD_BSON_ITERATOR& iterator, const NM_CLASS_POINTER<PD_BSON>& answer) {
  const int32_t type = iterator.element_type_code();
  // The text and its stored length (its bytes with the NUL). Any type but a string or a symbol
  // copies the empty text.
  NM_INTEGER_8_POINTER text = nm_cast<NM_INTEGER_8_POINTER>(c_string_literal(""));
  int32_t length = 1;
  int32_t readable = 1;
  if (type == PC_BSON_TYPE::BSON_STRING || type == PC_BSON_TYPE::BSON_SYMBOL) {
    text = iterator.value_as_string();
    length = iterator.raw_int32_at_value();
    // The bytes of the answer from the text on (the value's extent less the 4-byte length):
    // the copy never reads past them, whatever the stored length says.
    const NM_INTEGER_8_POINTER value = iterator.element_value_ptr();
    readable = value.byte_count == NM_POINTER_BASE::UNKNOWN_EXTENT ? LASTERRSTR_COUNT : value.byte_count - 4;
  }
  // At most the field's 128 bytes, at most what lies inside the answer; the last byte copied
  // is made the NUL, so a length past the end or a text without its NUL still ends inside the
  // field. A length below 1 copies nothing: the field gets the empty text.
  int32_t n = length;
  if (n > LASTERRSTR_COUNT) n = LASTERRSTR_COUNT;
  if (n > readable) n = readable;
  const NM_INTEGER_8_POINTER field = lasterrstr_at(internal_c_pointer);
  if (n < 1) {
    field.put_at(0, 0);
  } else {
    memcpy(field, text, static_cast<uint32_t>(n));
    field.put_at(0, n - 1);
  }

  if (iterator.find_element(answer, c_string_literal("code")) != PC_BSON_TYPE::BSON_NULL) {
    set_last_error_code(iterator.value_as_int());
  }
}
