// The time value of socket time-outs, struct timeval.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout). Filled by the network layer and
// passed by address to setsockopt with option length 8.
#ifndef BRINDLE_SYSTEM_SD_TIMEVAL_H
#define BRINDLE_SYSTEM_SD_TIMEVAL_H

#include <cstdint>

#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class SD_TIMEVAL : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_TIMEVAL> {
 public:
  static constexpr const char* NAME = "SD_TIMEVAL";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t TV_SEC_OFFSET  = 0;   // bytes 0-3: time_t tv_sec
  static constexpr int32_t TV_USEC_OFFSET = 4;   // bytes 4-7: suseconds_t tv_usec
  // clang-format on

  // --- Field accessors ----------------------------------------------------------------------
  // On the record object (at internal_c_pointer + offset, not ensured) and, as the *_at forms,
  // on the C address of a record.

  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, tv_sec, set_tv_sec, TV_SEC_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, tv_usec, set_tv_usec, TV_USEC_OFFSET)
};

#endif
