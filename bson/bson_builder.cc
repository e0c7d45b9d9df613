// The document builder: starting a document, appending elements, finishing and releasing it,
// and the read-only documents over bytes the record does not own.
#include "bson_fields.h"
#include "nm_class_pointer.h"
#include "p_src_bson_static.h"
#include "p_src_encoding_static.h"
#include "pc_bson_type.h"
#include "pd_bson.h"
#include "pd_bson_oid_t.h"

namespace {

// The largest capacity whose growth by half still fits 32 bits: s * 1.5 <= 2147483647.
constexpr int32_t LARGEST_GROWABLE = 1431655765;
constexpr int32_t LARGEST_CAPACITY = 2147483647;

// A pointer object over the 4 bytes of a local 32-bit value.
NM_INTEGER_8_POINTER bytes_of(int32_t& value) { return bson_bytes_at(&value, 4); }

// The null address, for clearing pointer fields.
const NM_INTEGER_8_POINTER NULL_ADDRESS{};

int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// --- Starting ------------------------------------------------------------------------------

void PD_BSON::init_buffer(int32_t size) {
  ensured_c_pointer();
  if (size != 0) {
    set_buffer(alloc_or_fail(size));
  } else {
    set_buffer(NULL_ADDRESS);
  }
  set_capacity(size);
  // With no buffer this is 4 past null, kept as an offset until the first growth.
  set_write_pos(buffer_pointer().plus(4));
  clear_builder_state();
}

void PD_BSON::start_document() { init_buffer(initial_buffer_size()->item); }

void PD_BSON::start_document_sized(int32_t size) { init_buffer(size); }

void PD_BSON::clear_builder_state() {
  set_finished(0);
  set_stack_depth(0);
  set_error_flags(0);
  set_error_text(NULL_ADDRESS);
}

// --- Room and raw bytes --------------------------------------------------------------------

int32_t PD_BSON::ensure_room(int32_t need) {
  const NM_INTEGER_8_POINTER buffer = buffer_pointer();
  const int32_t pos = bson_byte_distance(buffer, write_pos_pointer());
  const int32_t room = capacity();
  if (static_cast<int64_t>(pos) + need <= room) return 0;
  const int32_t wanted = wrapping_add(room, need);
  int32_t grown;
  if (wanted > LARGEST_GROWABLE) {
    if (wanted == LARGEST_CAPACITY) {
      set_error_flags(ERROR_SIZE_OVERFLOW);
      return -1;
    }
    grown = LARGEST_CAPACITY;
  } else {
    grown = wanted + wanted / 2;
  }
  // A document started with fewer than 4 bytes writes beyond its capacity from the start, and
  // the rule above can fall short of what is needed then: never grow to less than that.
  if (static_cast<int64_t>(pos) + need > grown) grown = pos + need;
  const NM_VOID_POINTER moved = realloc_or_fail(buffer, grown);
  set_buffer(moved);
  set_capacity(grown);
  set_write_pos(bson_view_as<NM_INTEGER_8_POINTER>(moved).plus(pos));
  return 0;
}

void PD_BSON::put_byte(int32_t byte) {
  const NM_INTEGER_8_POINTER at = write_pos_pointer();
  at.put_at(static_cast<int8_t>(byte), 0);
  set_write_pos(at.plus(1));
}

void PD_BSON::put_4_bytes(const NM_POINTER_BASE& four) { put_bytes(four, 4); }

void PD_BSON::put_bytes(const NM_POINTER_BASE& bytes, int32_t count) {
  const NM_INTEGER_8_POINTER at = write_pos_pointer();
  memcpy(at, bytes, static_cast<uint32_t>(count));
  set_write_pos(at.plus(count));
}

// --- Elements ------------------------------------------------------------------------------

int32_t PD_BSON::begin_element(int32_t type, const NM_POINTER_BASE& key, int32_t size) {
  const int32_t n = strlen(key);
  if (finished() != 0) {
    set_error_flags(error_flags() | ERROR_FINISHED);
    return -1;
  }
  if (ensure_room(1 + n + 1 + size) == -1) return -1;
  if (validate_key_text(bson_class_pointer_at<PD_BSON>(ensured_c_pointer()), key, n) == -1) {
    notify_error_handler();
    return -1;
  }
  put_byte(type);
  put_bytes(key, n + 1);
  return 0;
}

int32_t P_SRC_BSON_STATIC::validate_key_text(const NM_CLASS_POINTER<PD_BSON>& document,
                                             const NM_POINTER_BASE& key, int32_t length) {
  return P_SRC_ENCODING_STATIC().validate_text(document, key, length, true, true, true);
}

namespace {

// append_text_element on `record`, the record at `document`.
int32_t append_text_to(PD_BSON& record, const NM_CLASS_POINTER<PD_BSON>& document, const NM_POINTER_BASE& key,
                       const NM_POINTER_BASE& text, int32_t length, int32_t type) {
  int32_t stored_length = length + 1;
  if (P_SRC_ENCODING_STATIC().check_string_value(document, text, length) == -1) return -1;
  if (record.begin_element(type, key, 4 + stored_length) == -1) return -1;
  record.put_4_bytes(bytes_of(stored_length));
  record.put_bytes(text, length);
  record.put_byte(0);
  return 0;
}

}  // namespace

int32_t P_SRC_BSON_STATIC::append_text_element(const NM_CLASS_POINTER<PD_BSON>& document,
                                               const NM_POINTER_BASE& key,
                                               const NM_POINTER_BASE& text, int32_t length,
                                               int32_t type) {
  PD_BSON record = document.item();
  return append_text_to(record, document, key, text, length, type);
}

int32_t PD_BSON::append_string_element(const NM_POINTER_BASE& key, const NM_POINTER_BASE& text) {
  // The document is this record: its steps run on this object rather than on one made over
  // its address.
  return append_text_to(*this, bson_class_pointer_at<PD_BSON>(ensured_c_pointer()), key, text, strlen(text),
                        PC_BSON_TYPE::BSON_STRING);
}

int32_t PD_BSON::append_object_id(const NM_POINTER_BASE& key,
                                  const NM_CLASS_POINTER<PD_BSON_OID_T>& oid) {
  const int32_t result = begin_element(PC_BSON_TYPE::BSON_OID, key, PD_BSON_OID_T::C_SIZE);
  if (result == 0) put_bytes(oid, PD_BSON_OID_T::C_SIZE);
  return result;
}

int32_t PD_BSON::append_new_object_id(const NM_POINTER_BASE& key) {
  // The C code's local object id, whose address it passes: a record over storage of this call
  // rather than a one-element array on the heap.
  alignas(PD_BSON_OID_T::C_ALIGNMENT) unsigned char oid_block[PD_BSON_OID_T::C_SIZE];
  PD_BSON_OID_T oid;
  oid.make_from_pointer(oid_block);
  oid.generate_object_id();
  return append_object_id(key, bson_class_pointer_at<PD_BSON_OID_T>(oid_block));
}

int32_t PD_BSON::append_int32_element(const NM_POINTER_BASE& key, int32_t value) {
  const int32_t result = begin_element(PC_BSON_TYPE::BSON_INT, key, 4);
  if (result == 0) put_4_bytes(bytes_of(value));
  return result;
}

// --- Finishing and releasing ---------------------------------------------------------------

int32_t PD_BSON::finish_document() {
  if ((error_flags() & ERROR_BAD_UTF8) != 0) return -1;
  if (finished() != 0) return 0;
  if (ensure_room(1) == -1) return -1;
  put_byte(0);
  const NM_INTEGER_8_POINTER buffer = buffer_pointer();
  // The host is little-endian: a native store writes the length in document byte order.
  bson_view_as<NM_INTEGER_32_POINTER>(buffer).put_at(bson_byte_distance(buffer, write_pos_pointer()), 0);
  set_finished(1);
  return 0;
}

void PD_BSON::release_document() {
  free_via_hook(buffer_pointer());
  set_error_flags(0);
  set_buffer(NULL_ADDRESS);
  set_write_pos(NULL_ADDRESS);
  set_finished(1);
}

// --- Read-only documents -------------------------------------------------------------------

NM_INTEGER_8_POINTER PD_BSON::make_empty_document_literal() {
  return nm_cast<NM_INTEGER_8_POINTER>(c_string_literal(std::string_view("\x05\0\0\0\0", 5)));
}

NM_CLASS_POINTER<PD_BSON> PD_BSON::make_empty_document() {
  ensured_c_pointer();
  set_buffer(empty_document_literal()->value());
  set_finished(1);
  set_error_flags(0);
  set_error_text(NULL_ADDRESS);
  set_stack_depth(0);
  return as_class_pointer();
}

int32_t PD_BSON::adopt_document_data(const NM_POINTER_BASE& data) {
  set_buffer(data);
  return 0;
}

int32_t P_SRC_BSON_STATIC::adopt_finished_data(const NM_CLASS_POINTER<PD_BSON>& document,
                                               const NM_POINTER_BASE& data) {
  PD_BSON::set_buffer_at(document.c_pointer, data);
  PD_BSON::set_finished_at(document.c_pointer, 1);
  return 0;
}

int32_t P_SRC_BSON_STATIC::document_size(const NM_CLASS_POINTER<PD_BSON>& document) {
  if (document.is_null()) return 0;
  const NM_INTEGER_8_POINTER buffer = PD_BSON::buffer_pointer_at(document.c_pointer);
  if (buffer.is_null()) return 0;
  return bson_view_as<NM_INTEGER_32_POINTER>(buffer).item_at(0);
}
