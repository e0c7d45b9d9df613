// The packed 16-byte header of every wire message.
//
// A C structure of 16 bytes, alignment 1 (packed).
#ifndef BRINDLE_CLIENT_PD_MONGO_HEADER_H
#define BRINDLE_CLIENT_PD_MONGO_HEADER_H

#include <cstdint>

#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_MONGO_HEADER : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_HEADER> {
 public:
  static constexpr const char* NAME = "PD_MONGO_HEADER";
  static constexpr int32_t C_SIZE = 16;
  static constexpr int32_t C_ALIGNMENT = 1;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t LEN_OFFSET         = 0;   // bytes 0-3: int len: whole message length, header included
  static constexpr int32_t ID_OFFSET          = 4;   // bytes 4-7: int id: request id
  static constexpr int32_t RESPONSE_TO_OFFSET = 8;   // bytes 8-11: int response_to
  static constexpr int32_t OP_OFFSET          = 12;  // bytes 12-15: int op: opcode
  // clang-format on

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_header_14";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {{"len", LEN_OFFSET},
                                               {"id", ID_OFFSET},
                                               {"response_to", RESPONSE_TO_OFFSET},
                                               {"op", OP_OFFSET}};

  // --- Field accessors (object and C address forms); the record is packed, so every access
  // is an unaligned 4-byte copy in host (little-endian) order.
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, len, set_len, LEN_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, id, set_id, ID_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, response_to, set_response_to, RESPONSE_TO_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, op, set_op, OP_OFFSET)
};

#endif
