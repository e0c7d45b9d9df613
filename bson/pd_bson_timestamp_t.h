// A BSON timestamp value: the increment and the seconds.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_BSON_PD_BSON_TIMESTAMP_T_H
#define BRINDLE_BSON_PD_BSON_TIMESTAMP_T_H

#include <cstdint>

#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_BSON_TIMESTAMP_T : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_BSON_TIMESTAMP_T> {
 public:
  static constexpr const char* NAME = "PD_BSON_TIMESTAMP_T";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t I_OFFSET = 0;   // bytes 0-3: int i: the low word, the increment
  static constexpr int32_t T_OFFSET = 4;   // bytes 4-7: int t: the high word, the seconds

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_bson_timestamp_t_13";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {
      {"i", I_OFFSET}, {"t", T_OFFSET}
  };

  // Field accessors, on the record object and (*_at) on the C address of a record.
  int32_t i() const { return i_at(internal_c_pointer); }
  void set_i(int32_t v) { set_i_at(internal_c_pointer, v); }
  int32_t t() const { return t_at(internal_c_pointer); }
  void set_t(int32_t v) { set_t_at(internal_c_pointer, v); }

  static int32_t i_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, I_OFFSET); }
  static void set_i_at(void* record, int32_t v) { NM_INTEGER_32_POINTER::c_write(record, I_OFFSET, v); }
  static int32_t t_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, T_OFFSET); }
  static void set_t_at(void* record, int32_t v) { NM_INTEGER_32_POINTER::c_write(record, T_OFFSET, v); }
};

#endif
