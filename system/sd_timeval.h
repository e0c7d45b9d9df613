// The time value of socket time-outs, struct timeval.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_SYSTEM_SD_TIMEVAL_H
#define BRINDLE_SYSTEM_SD_TIMEVAL_H

#include <cstdint>

#include "nm_class.h"
#include "nm_utilities.h"

class SD_TIMEVAL : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_TIMEVAL> {
 public:
  static constexpr const char* NAME = "SD_TIMEVAL";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t TV_SEC_OFFSET  = 0;   // bytes 0-3: time_t tv_sec
  static constexpr int32_t TV_USEC_OFFSET = 4;   // bytes 4-7: suseconds_t tv_usec
};

#endif
