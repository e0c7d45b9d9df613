// The iterator record: a position inside a finished document.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_BSON_PD_BSON_ITERATOR_H
#define BRINDLE_BSON_PD_BSON_ITERATOR_H

#include <cstdint>

#include "bson_fields.h"
#include "nm_class.h"
#include "nm_utilities.h"

class PD_BSON_ITERATOR : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_BSON_ITERATOR> {
 public:
  static constexpr const char* NAME = "PD_BSON_ITERATOR";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t POSITION_OFFSET      = 0;   // bytes 0-3: char *position: type byte of the current element
  static constexpr int32_t FIRST_PENDING_OFFSET = 4;   // bytes 4-7: int first_pending: the next advance stays

  // Field accessors, on the record object and (*_at) on the C address of a record.
  NM_INTEGER_8_POINTER position_pointer() const { return position_pointer_at(internal_c_pointer); }
  void set_position(const NM_POINTER_BASE& p) { set_position_at(internal_c_pointer, p); }
  int32_t first_pending() const { return first_pending_at(internal_c_pointer); }
  void set_first_pending(int32_t v) { set_first_pending_at(internal_c_pointer, v); }

  static NM_INTEGER_8_POINTER position_pointer_at(const void* record) {
    return bson_char_pointer_field(record, POSITION_OFFSET);
  }
  static void set_position_at(void* record, const NM_POINTER_BASE& p) {
    bson_set_pointer_field(record, POSITION_OFFSET, p);
  }
  static int32_t first_pending_at(const void* record) {
    return NM_INTEGER_32_POINTER::c_read(record, FIRST_PENDING_OFFSET);
  }
  static void set_first_pending_at(void* record, int32_t v) {
    NM_INTEGER_32_POINTER::c_write(record, FIRST_PENDING_OFFSET, v);
  }
};

#endif
