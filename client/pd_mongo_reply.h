// A received reply (packed): header, prefix and the returned documents, up to the header's
// len; the declared size counts one document byte.
//
// A C structure of 37 bytes, alignment 1 (packed).
#ifndef BRINDLE_CLIENT_PD_MONGO_REPLY_H
#define BRINDLE_CLIENT_PD_MONGO_REPLY_H

#include <cstdint>

#include "client/pd_mongo_header.h"
#include "client/pd_mongo_reply_fields.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_MONGO_REPLY : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_REPLY> {
 public:
  static constexpr const char* NAME = "PD_MONGO_REPLY";
  static constexpr int32_t C_SIZE = 37;
  static constexpr int32_t C_ALIGNMENT = 1;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t HEAD_OFFSET   = 0;   // bytes 0-15: mongo_header head
  static constexpr int32_t FIELDS_OFFSET = 16;  // bytes 16-35: mongo_reply_fields fields
  static constexpr int32_t OBJS_OFFSET   = 36;  // byte 36: char objs (first document byte)
  // clang-format on

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_reply_17";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {
      {"head", HEAD_OFFSET}, {"fields", FIELDS_OFFSET}, {"objs", OBJS_OFFSET}};

  // C-level address-of routines of the embedded records and of the first document byte.
  static void* head_address_at(void* record) { return nm_offset(record, HEAD_OFFSET); }
  static void* fields_address_at(void* record) { return nm_offset(record, FIELDS_OFFSET); }
  static void* objs_address_at(void* record) { return nm_offset(record, OBJS_OFFSET); }

  // Views of the embedded fields: made over this object's block on first use and kept.
  PD_MONGO_HEADER& head() { return structure_view(head_view_, HEAD_OFFSET); }
  PD_MONGO_REPLY_FIELDS& fields() { return structure_view(fields_view_, FIELDS_OFFSET); }

 private:
  NM_VIEW<PD_MONGO_HEADER> head_view_;
  NM_VIEW<PD_MONGO_REPLY_FIELDS> fields_view_;
};

#endif
