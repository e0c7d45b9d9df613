// The socket address of the C library, struct sockaddr: passed by address to connect.
//
// A C structure of 16 bytes, alignment 2 (native i386 layout).
#ifndef BRINDLE_SYSTEM_SD_SOCKADDR_H
#define BRINDLE_SYSTEM_SD_SOCKADDR_H

#include <cstdint>

#include "memory/nm_class.h"
#include "memory/nm_utilities.h"

class SD_SOCKADDR : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_SOCKADDR> {
 public:
  static constexpr const char* NAME = "SD_SOCKADDR";
  static constexpr int32_t C_SIZE = 16;
  static constexpr int32_t C_ALIGNMENT = 2;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t SA_FAMILY_OFFSET = 0;   // bytes 0-1: unsigned short sa_family
  static constexpr int32_t SA_DATA_OFFSET   = 2;   // bytes 2-15: char sa_data[14]
  // clang-format on
  static constexpr int32_t SA_DATA_COUNT = 14;

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_8_ARRAY& sa_data() { return array_view(sa_data_view_, SA_DATA_OFFSET, SA_DATA_COUNT); }

 private:
  NM_VIEW<NM_INTEGER_8_ARRAY> sa_data_view_;
};

#endif
