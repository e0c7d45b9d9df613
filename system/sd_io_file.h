// The C library's stream record, FILE (struct _IO_FILE): used only by address, as the standard
// error stream. Only the two array members that have views are named; the rest is opaque.
//
// A C structure of 148 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_SYSTEM_SD_IO_FILE_H
#define BRINDLE_SYSTEM_SD_IO_FILE_H

#include <cstdint>

#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class SD_IO_FILE : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_IO_FILE> {
 public:
  static constexpr const char* NAME = "SD_IO_FILE";
  static constexpr int32_t C_SIZE = 148;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t SHORTBUF_OFFSET = 71;  // byte 71: char _shortbuf[1]
  static constexpr int32_t UNUSED2_OFFSET  = 108; // bytes 108-147: char _unused2[40]
  // clang-format on
  static constexpr int32_t SHORTBUF_COUNT = 1;
  static constexpr int32_t UNUSED2_COUNT = 40;

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_8_ARRAY& shortbuf() {
    return array_view(shortbuf_view_, SHORTBUF_OFFSET, SHORTBUF_COUNT);
  }
  NM_INTEGER_8_ARRAY& unused2() { return array_view(unused2_view_, UNUSED2_OFFSET, UNUSED2_COUNT); }

 private:
  NM_VIEW<NM_INTEGER_8_ARRAY> shortbuf_view_;
  NM_VIEW<NM_INTEGER_8_ARRAY> unused2_view_;
};

#endif
