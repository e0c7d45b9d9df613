// The address information record of name resolution, struct addrinfo.
//
// A C structure of 32 bytes, alignment 4 (native i386 layout). Records made by default creation
// serve as getaddrinfo hints (zeroed by the caller first); records over the list getaddrinfo
// answers belong to the C library until freeaddrinfo.
#ifndef BRINDLE_SYSTEM_SD_ADDRINFO_H
#define BRINDLE_SYSTEM_SD_ADDRINFO_H

#include <cstdint>
#include <cstring>

#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_utilities.h"
#include "system/sd_sockaddr.h"

class SD_ADDRINFO : public NM_UTILITIES, public NM_CLASS_SKELETON<SD_ADDRINFO> {
 public:
  static constexpr const char* NAME = "SD_ADDRINFO";
  static constexpr int32_t C_SIZE = 32;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t AI_FLAGS_OFFSET     = 0;   // bytes 0-3: int ai_flags
  static constexpr int32_t AI_FAMILY_OFFSET    = 4;   // bytes 4-7: int ai_family
  static constexpr int32_t AI_SOCKTYPE_OFFSET  = 8;   // bytes 8-11: int ai_socktype
  static constexpr int32_t AI_PROTOCOL_OFFSET  = 12;  // bytes 12-15: int ai_protocol
  static constexpr int32_t AI_ADDRLEN_OFFSET   = 16;  // bytes 16-19: socklen_t ai_addrlen
  static constexpr int32_t AI_ADDR_OFFSET      = 20;  // bytes 20-23: struct sockaddr *ai_addr
  static constexpr int32_t AI_CANONNAME_OFFSET = 24;  // bytes 24-27: char *ai_canonname (never touched)
  static constexpr int32_t AI_NEXT_OFFSET      = 28;  // bytes 28-31: struct addrinfo *ai_next
  // clang-format on

  // --- Field accessors ----------------------------------------------------------------------
  // On the record object (at internal_c_pointer + offset, not ensured) and, as the *_at forms,
  // on the C address of a record. The pointer members read as a new structure pointer of
  // unknown extent over the stored address (null-holding when the member is null).

  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, ai_flags, set_ai_flags, AI_FLAGS_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, ai_family, set_ai_family, AI_FAMILY_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, ai_socktype, set_ai_socktype, AI_SOCKTYPE_OFFSET)
  NM_RECORD_FIELD_READ(NM_VALUE_FIELD<int32_t>, ai_protocol, AI_PROTOCOL_OFFSET)
  NM_RECORD_FIELD_READ(NM_VALUE_FIELD<int32_t>, ai_addrlen, AI_ADDRLEN_OFFSET)
  NM_RECORD_FIELD_READ(NM_STRUCT_FIELD<SD_SOCKADDR>, ai_addr, AI_ADDR_OFFSET)
  NM_RECORD_FIELD_READ(NM_STRUCT_FIELD<SD_ADDRINFO>, ai_next, AI_NEXT_OFFSET)
};

#endif
