// A BSON timestamp value: the increment and the seconds.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_BSON_PD_BSON_TIMESTAMP_T_H
#define BRINDLE_BSON_PD_BSON_TIMESTAMP_T_H

#include <cstdint>

#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_BSON_TIMESTAMP_T : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_BSON_TIMESTAMP_T> {
 public:
  static constexpr const char* NAME = "PD_BSON_TIMESTAMP_T";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t I_OFFSET = 0;  // bytes 0-3: int i: the low word, the increment
  static constexpr int32_t T_OFFSET = 4;  // bytes 4-7: int t: the high word, the seconds

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_bson_timestamp_t_13";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {{"i", I_OFFSET}, {"t", T_OFFSET}};

  // Field accessors, on the record object and (*_at) on the C address of a record.
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, i, set_i, I_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, t, set_t, T_OFFSET)
};

#endif
