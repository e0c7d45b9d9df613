// The packed 20-byte prefix of every reply body.
//
// A C structure of 20 bytes, alignment 1 (packed).
#ifndef BRINDLE_CLIENT_PD_MONGO_REPLY_FIELDS_H
#define BRINDLE_CLIENT_PD_MONGO_REPLY_FIELDS_H

#include <cstdint>

#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_MONGO_REPLY_FIELDS : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_REPLY_FIELDS> {
 public:
  static constexpr const char* NAME = "PD_MONGO_REPLY_FIELDS";
  static constexpr int32_t C_SIZE = 20;
  static constexpr int32_t C_ALIGNMENT = 1;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t FLAG_OFFSET      = 0;   // bytes 0-3: int flag
  static constexpr int32_t CURSOR_ID_OFFSET = 4;   // bytes 4-11: int64_t cursor_id
  static constexpr int32_t START_OFFSET     = 12;  // bytes 12-15: int start
  static constexpr int32_t NUM_OFFSET       = 16;  // bytes 16-19: int num: documents in this reply
  // clang-format on

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_reply_fields_16";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {{"flag", FLAG_OFFSET},
                                               {"cursor_id", CURSOR_ID_OFFSET},
                                               {"start", START_OFFSET},
                                               {"num", NUM_OFFSET}};

  // --- Field accessors (object and C address forms); `flag` and `start` have none.
  NM_RECORD_FIELD_READ(NM_VALUE_FIELD<int64_t>, cursor_id, CURSOR_ID_OFFSET)
  NM_RECORD_FIELD_READ(NM_VALUE_FIELD<int32_t>, num, NUM_OFFSET)
};

#endif
