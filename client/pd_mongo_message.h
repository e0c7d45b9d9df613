// An outgoing wire message (packed): the header and the body, which runs to the header's len;
// the declared size counts one body byte.
//
// A C structure of 17 bytes, alignment 1 (packed).
#ifndef BRINDLE_CLIENT_PD_MONGO_MESSAGE_H
#define BRINDLE_CLIENT_PD_MONGO_MESSAGE_H

#include <cstdint>

#include "client/pd_mongo_header.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_MONGO_MESSAGE : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_MESSAGE> {
 public:
  static constexpr const char* NAME = "PD_MONGO_MESSAGE";
  static constexpr int32_t C_SIZE = 17;
  static constexpr int32_t C_ALIGNMENT = 1;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t HEAD_OFFSET = 0;   // bytes 0-15: mongo_header head
  static constexpr int32_t DATA_OFFSET = 16;  // byte 16: char data (first body byte)

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_message_15";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {{"head", HEAD_OFFSET}, {"data", DATA_OFFSET}};

  // Views of the embedded fields: made over this object's block on first use and kept.
  PD_MONGO_HEADER& head() { return structure_view(head_view_, HEAD_OFFSET); }

 private:
  NM_VIEW<PD_MONGO_HEADER> head_view_;
};

#endif
