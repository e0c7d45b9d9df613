// The write-concern record; only its command document is used.
//
// A C structure of 24 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_CLIENT_PD_MONGO_WRITE_CONCERN_H
#define BRINDLE_CLIENT_PD_MONGO_WRITE_CONCERN_H

#include <cstdint>

#include "bson/pd_bson.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_utilities.h"

class PD_MONGO_WRITE_CONCERN : public NM_UTILITIES,
                               public NM_CLASS_SKELETON<PD_MONGO_WRITE_CONCERN> {
 public:
  static constexpr const char* NAME = "PD_MONGO_WRITE_CONCERN";
  static constexpr int32_t C_SIZE = 24;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t COMMAND_DOCUMENT_OFFSET = 20;  // bytes 20-23: bson *command_document (bytes 0-19 unused)
  // clang-format on

  // The prepared command document that asks for the outcome of the last write, as a new
  // structure pointer of unknown extent; null until the concern has been prepared (nothing in
  // this system prepares one).
  NM_RECORD_FIELD_READ_DECLARED(NM_STRUCT_FIELD<PD_BSON>, command_document)
};

#endif
