// The C library's stream marker record, struct _IO_marker.
//
// A C structure of 12 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_SYSTEM_SD_IO_MARKER_H
#define BRINDLE_SYSTEM_SD_IO_MARKER_H

#include <cstdint>

#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class SD_IO_MARKER : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_IO_MARKER> {
 public:
  static constexpr const char* NAME = "SD_IO_MARKER";
  static constexpr int32_t C_SIZE = 12;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t NEXT_OFFSET = 0;   // bytes 0-3: struct _IO_marker *next
  static constexpr int32_t SBUF_OFFSET = 4;   // bytes 4-7: FILE *sbuf
  static constexpr int32_t POS_OFFSET  = 8;   // bytes 8-11: int pos
  // clang-format on
};

#endif
