// The document builder: starting a document, appending elements, finishing and releasing it,
// and the read-only documents over bytes the record does not own.
#include <cstdint>
#include <cstring>

#include "bson/p_src_bson_static.h"
#include "bson/p_src_encoding_static.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class_pointer.h"

namespace {

// The largest capacity whose growth by half still fits 32 bits: s * 1.5 <= 2147483647.
constexpr int32_t LARGEST_GROWABLE = 1431655765;
constexpr int32_t LARGEST_CAPACITY = 2147483647;

// The null address, for clearing pointer fields.
const NM_INTEGER_8_POINTER NULL_ADDRESS{};

int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The steps that run on every append, on the document record at the C address `record`: they
// read and write its fields in place, with no pointer object between.

// The bytes written so far: write_pos - buffer, in 32-bit address arithmetic.
int32_t written_at(const void* record) {
  return static_cast<int32_t>(
      reinterpret_cast<uintptr_t>(nm_address_field(record, PD_BSON::WRITE_POS_OFFSET)) -
      reinterpret_cast<uintptr_t>(nm_address_field(record, PD_BSON::BUFFER_OFFSET)));
}

// True when `need` more bytes fit the capacity: ensure_room has nothing to do then.
bool room_fits(const void* record, int32_t need) {
  return static_cast<int64_t>(written_at(record)) + need <= PD_BSON::capacity_at(record);
}

// ensure_room, with its check of the capacity made here so that an append that fits makes no
// call.
int32_t make_room(PD_BSON& document, void* record, int32_t need) {
  return room_fits(record, need) ? 0 : document.ensure_room(need);
}

// put_bytes on the record: `count` bytes from `bytes` to write_pos, which moves past them.
void put_at(void* record, const void* bytes, int32_t count) {
  auto* at = static_cast<char*>(nm_address_field(record, PD_BSON::WRITE_POS_OFFSET));
  std::memcpy(at, bytes, static_cast<uint32_t>(count));
  nm_set_address_field(record, PD_BSON::WRITE_POS_OFFSET, nm_offset(at, count));
}

void put_byte_at(void* record, int32_t byte) {
  const auto b = static_cast<int8_t>(byte);
  put_at(record, &b, 1);
}

}  // namespace

// --- Starting ------------------------------------------------------------------------------

void PD_BSON::init_buffer(int32_t size) {
  void* record = ensured_c_pointer();
  void* buffer = size != 0 ? alloc_or_fail(size).c_pointer : nullptr;
  nm_set_address_field(record, BUFFER_OFFSET, buffer);
  set_capacity_at(record, size);
  // With no buffer this is 4 past null, kept as an offset until the first growth.
  nm_set_address_field(record, WRITE_POS_OFFSET, nm_offset(buffer, 4));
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
  void* record = internal_c_pointer;
  if (room_fits(record, need)) return 0;
  const int32_t pos = written_at(record);
  const int32_t wanted = wrapping_add(capacity_at(record), need);
  int32_t grown;
  if (wanted > LARGEST_GROWABLE) {
    if (wanted == LARGEST_CAPACITY) {
      set_error_flags_at(record, ERROR_SIZE_OVERFLOW);
      return -1;
    }
    grown = LARGEST_CAPACITY;
  } else {
    grown = wanted + wanted / 2;
  }
  // A document started with fewer than 4 bytes writes beyond its capacity from the start, and
  // the rule above can fall short of what is needed then: never grow to less than that.
  if (static_cast<int64_t>(pos) + need > grown) grown = pos + need;
  const NM_VOID_POINTER moved = realloc_or_fail(buffer_pointer_at(record), grown);
  nm_set_address_field(record, BUFFER_OFFSET, moved.c_pointer);
  set_capacity_at(record, grown);
  nm_set_address_field(record, WRITE_POS_OFFSET, nm_offset(moved.c_pointer, pos));
  return 0;
}

void PD_BSON::put_byte(int32_t byte) { put_byte_at(internal_c_pointer, byte); }

void PD_BSON::put_4_bytes(const NM_POINTER_BASE& four) { put_bytes(four, 4); }

void PD_BSON::put_bytes(const NM_POINTER_BASE& bytes, int32_t count) {
  put_at(internal_c_pointer, bytes.c_pointer, count);
}

// --- Elements ------------------------------------------------------------------------------

int32_t PD_BSON::begin_element(int32_t type, const NM_POINTER_BASE& key, int32_t size) {
  void* record = internal_c_pointer;
  const int32_t n = strlen(key);
  if (finished_at(record) != 0) {
    set_error_flags_at(record, error_flags_at(record) | ERROR_FINISHED);
    return -1;
  }
  if (make_room(*this, record, 1 + n + 1 + size) == -1) return -1;
  // validate_key_text on this document.
  if (P_SRC_ENCODING_STATIC::check_key_at(record, key.c_pointer, n) == -1) {
    notify_error_handler();
    return -1;
  }
  put_byte_at(record, type);
  put_at(record, key.c_pointer, n + 1);
  return 0;
}

int32_t P_SRC_BSON_STATIC::validate_key_text(const NM_CLASS_POINTER<PD_BSON>& document,
                                             const NM_POINTER_BASE& key, int32_t length) {
  return P_SRC_ENCODING_STATIC::check_key_at(document.c_pointer, key.c_pointer, length);
}

namespace {

// append_text_element on `document`.
int32_t append_text_to(PD_BSON& document, const NM_POINTER_BASE& key, const NM_POINTER_BASE& text,
                       int32_t length, int32_t type) {
  void* record = document.internal_c_pointer;
  const int32_t stored_length = length + 1;
  // check_string_value on this document.
  if (P_SRC_ENCODING_STATIC::check_value_at(record, text.c_pointer, length) == -1) return -1;
  if (document.begin_element(type, key, 4 + stored_length) == -1) return -1;
  // The host is little-endian: the native bytes of the length are its document bytes.
  put_at(record, &stored_length, 4);
  put_at(record, text.c_pointer, length);
  put_byte_at(record, 0);
  return 0;
}

// append_object_id of the 12 bytes at `id`.
int32_t append_id_bytes(PD_BSON& document, const NM_POINTER_BASE& key, const void* id) {
  const int32_t result = document.begin_element(PC_BSON_TYPE::BSON_OID, key, PD_BSON_OID_T::C_SIZE);
  if (result == 0) put_at(document.internal_c_pointer, id, PD_BSON_OID_T::C_SIZE);
  return result;
}

}  // namespace

int32_t P_SRC_BSON_STATIC::append_text_element(const NM_CLASS_POINTER<PD_BSON>& document,
                                               const NM_POINTER_BASE& key,
                                               const NM_POINTER_BASE& text, int32_t length,
                                               int32_t type) {
  PD_BSON record = document.item();
  return append_text_to(record, key, text, length, type);
}

int32_t PD_BSON::append_string_element(const NM_POINTER_BASE& key, const NM_POINTER_BASE& text) {
  // The document is this record: its steps run on this object rather than on one made over
  // its address.
  ensured_c_pointer();
  return append_text_to(*this, key, text, strlen(text), PC_BSON_TYPE::BSON_STRING);
}

int32_t PD_BSON::append_object_id(const NM_POINTER_BASE& key,
                                  const NM_CLASS_POINTER<PD_BSON_OID_T>& oid) {
  return append_id_bytes(*this, key, oid.c_pointer);
}

int32_t PD_BSON::append_new_object_id(const NM_POINTER_BASE& key) {
  // The new object id as a local whose address is passed on: 12 bytes of this call's storage,
  // filled in place, rather than a one-element array on the heap or a record object over them.
  alignas(PD_BSON_OID_T::C_ALIGNMENT) unsigned char oid_block[PD_BSON_OID_T::C_SIZE];
  PD_BSON_OID_T::generate_object_id_at(oid_block);
  return append_id_bytes(*this, key, oid_block);
}

int32_t PD_BSON::append_int32_element(const NM_POINTER_BASE& key, int32_t value) {
  const int32_t result = begin_element(PC_BSON_TYPE::BSON_INT, key, 4);
  // The host is little-endian: the native bytes of the value are its document bytes.
  if (result == 0) put_at(internal_c_pointer, &value, 4);
  return result;
}

// --- Finishing and releasing ---------------------------------------------------------------

int32_t PD_BSON::finish_document() {
  void* record = internal_c_pointer;
  if ((error_flags_at(record) & ERROR_BAD_UTF8) != 0) return -1;
  if (finished_at(record) != 0) return 0;
  if (make_room(*this, record, 1) == -1) return -1;
  put_byte_at(record, 0);
  // The host is little-endian: a native store writes the length in document byte order.
  const int32_t total = written_at(record);
  nm_write_le<int32_t>(nm_address_field(record, BUFFER_OFFSET), 0, total);
  set_finished_at(record, 1);
  return 0;
}

void PD_BSON::release_document() {
  // The walk ranges over the bytes that go end with them: a later document at the same address
  // is never read with their bounds.
  if (const char* bytes = static_cast<const char*>(buffer_pointer().c_pointer); bytes != nullptr) {
    const int32_t declared = nm_read_le<int32_t>(bytes);
    const int32_t extent = finished() != 0 ? declared : capacity();
    if (extent > 0) PD_BSON_ITERATOR::withdraw_walkable_bytes(bytes, static_cast<uint32_t>(extent));
  }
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
  return nm_view_as<NM_INTEGER_32_POINTER>(buffer).item_at(0);
}
