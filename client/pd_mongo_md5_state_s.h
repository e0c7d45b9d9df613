// The state of an MD5 digest: bit count, chaining values and the pending input block.
//
// A C structure of 88 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_CLIENT_PD_MONGO_MD5_STATE_S_H
#define BRINDLE_CLIENT_PD_MONGO_MD5_STATE_S_H

#include <cstdint>

#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class PD_MONGO_MD5_STATE_S : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_MD5_STATE_S> {
 public:
  static constexpr const char* NAME = "PD_MONGO_MD5_STATE_S";
  static constexpr int32_t C_SIZE = 88;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t COUNT_OFFSET = 0;   // bytes 0-7: unsigned int count[2]
  static constexpr int32_t ABCD_OFFSET  = 8;   // bytes 8-23: unsigned int abcd[4]
  static constexpr int32_t BUF_OFFSET   = 24;  // bytes 24-87: unsigned char buf[64]
  // clang-format on
  static constexpr int32_t COUNT_COUNT = 2;
  static constexpr int32_t ABCD_COUNT = 4;
  static constexpr int32_t BUF_COUNT = 64;

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_NATURAL_32_ARRAY& count() { return array_view(count_view_, COUNT_OFFSET, COUNT_COUNT); }
  NM_NATURAL_32_ARRAY& abcd() { return array_view(abcd_view_, ABCD_OFFSET, ABCD_COUNT); }
  NM_NATURAL_8_ARRAY& buf() { return array_view(buf_view_, BUF_OFFSET, BUF_COUNT); }

 private:
  NM_VIEW<NM_NATURAL_32_ARRAY> count_view_;
  NM_VIEW<NM_NATURAL_32_ARRAY> abcd_view_;
  NM_VIEW<NM_NATURAL_8_ARRAY> buf_view_;
};

#endif
