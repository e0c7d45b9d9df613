// The address information record of name resolution, struct addrinfo.
//
// A C structure of 32 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_SYSTEM_SD_ADDRINFO_H
#define BRINDLE_SYSTEM_SD_ADDRINFO_H

#include <cstdint>

#include "nm_class.h"
#include "nm_utilities.h"

class SD_ADDRINFO : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_ADDRINFO> {
 public:
  static constexpr const char* NAME = "SD_ADDRINFO";
  static constexpr int32_t C_SIZE = 32;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t AI_FLAGS_OFFSET     = 0;   // bytes 0-3: int ai_flags
  static constexpr int32_t AI_FAMILY_OFFSET    = 4;   // bytes 4-7: int ai_family
  static constexpr int32_t AI_SOCKTYPE_OFFSET  = 8;   // bytes 8-11: int ai_socktype
  static constexpr int32_t AI_PROTOCOL_OFFSET  = 12;  // bytes 12-15: int ai_protocol
  static constexpr int32_t AI_ADDRLEN_OFFSET   = 16;  // bytes 16-19: socklen_t ai_addrlen
  static constexpr int32_t AI_ADDR_OFFSET      = 20;  // bytes 20-23: struct sockaddr *ai_addr
  static constexpr int32_t AI_CANONNAME_OFFSET = 24;  // bytes 24-27: char *ai_canonname (never touched)
  static constexpr int32_t AI_NEXT_OFFSET      = 28;  // bytes 28-31: struct addrinfo *ai_next
};

#endif
