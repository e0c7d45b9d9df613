// The document record: a BSON document under construction or being read.
//
// A C structure of 156 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_BSON_PD_BSON_H
#define BRINDLE_BSON_PD_BSON_H

#include <cstdint>

#include "nm_class.h"
#include "nm_utilities.h"

class PD_BSON : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_BSON> {
 public:
  static constexpr const char* NAME = "PD_BSON";
  static constexpr int32_t C_SIZE = 156;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t BUFFER_OFFSET      = 0;   // bytes 0-3: char *buffer: first byte of the document
  static constexpr int32_t WRITE_POS_OFFSET   = 4;   // bytes 4-7: char *write_pos: where the next byte goes
  static constexpr int32_t CAPACITY_OFFSET    = 8;   // bytes 8-11: int capacity: bytes allocated at buffer
  static constexpr int32_t FINISHED_OFFSET    = 12;  // bytes 12-15: int finished
  static constexpr int32_t STACK_OFFSET       = 16;  // bytes 16-143: int stack[32]
  static constexpr int32_t STACK_DEPTH_OFFSET = 144; // bytes 144-147: int stack_depth
  static constexpr int32_t ERROR_FLAGS_OFFSET = 148; // bytes 148-151: int error_flags
  static constexpr int32_t ERROR_TEXT_OFFSET  = 152; // bytes 152-155: char *error_text
  static constexpr int32_t STACK_COUNT = 32;

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_32_ARRAY& stack() { return array_view(stack_view_, STACK_OFFSET, STACK_COUNT); }

 private:
  NM_VIEW<NM_INTEGER_32_ARRAY> stack_view_;
};

#endif
