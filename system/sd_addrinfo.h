// The address information record of name resolution, struct addrinfo.
//
// A C structure of 32 bytes, alignment 4 (native i386 layout). Records made by default creation
// serve as getaddrinfo hints (zeroed by the caller first); records over the list getaddrinfo
// answers belong to the C library until freeaddrinfo.
#ifndef BRINDLE_SYSTEM_SD_ADDRINFO_H
#define BRINDLE_SYSTEM_SD_ADDRINFO_H

#include <cstdint>
#include <cstring>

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
  static constexpr int32_t AI_FLAGS_OFFSET     = 0;   // bytes 0-3: int ai_flags
  static constexpr int32_t AI_FAMILY_OFFSET    = 4;   // bytes 4-7: int ai_family
  static constexpr int32_t AI_SOCKTYPE_OFFSET  = 8;   // bytes 8-11: int ai_socktype
  static constexpr int32_t AI_PROTOCOL_OFFSET  = 12;  // bytes 12-15: int ai_protocol
  static constexpr int32_t AI_ADDRLEN_OFFSET   = 16;  // bytes 16-19: socklen_t ai_addrlen
  static constexpr int32_t AI_ADDR_OFFSET      = 20;  // bytes 20-23: struct sockaddr *ai_addr
  static constexpr int32_t AI_CANONNAME_OFFSET = 24;  // bytes 24-27: char *ai_canonname (never touched)
  static constexpr int32_t AI_NEXT_OFFSET      = 28;  // bytes 28-31: struct addrinfo *ai_next

  // --- Field accessors ----------------------------------------------------------------------
  // On the record object (at internal_c_pointer + offset, not ensured) and, as the *_at forms,
  // on the C address of a record. The pointer members read as a new structure pointer of
  // unknown extent over the stored address (null-holding when the member is null).

  int32_t ai_flags() const { return ai_flags_at(internal_c_pointer); }
  int32_t ai_family() const { return ai_family_at(internal_c_pointer); }
  int32_t ai_socktype() const { return ai_socktype_at(internal_c_pointer); }
  int32_t ai_protocol() const { return ai_protocol_at(internal_c_pointer); }
  int32_t ai_addrlen() const { return ai_addrlen_at(internal_c_pointer); }
  NM_CLASS_POINTER<SD_SOCKADDR> ai_addr() const { return ai_addr_at(internal_c_pointer); }
  NM_CLASS_POINTER<SD_ADDRINFO> ai_next() const { return ai_next_at(internal_c_pointer); }
  void set_ai_flags(int32_t v) { set_ai_flags_at(internal_c_pointer, v); }
  void set_ai_family(int32_t v) { set_ai_family_at(internal_c_pointer, v); }
  void set_ai_socktype(int32_t v) { set_ai_socktype_at(internal_c_pointer, v); }

  static int32_t ai_flags_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, AI_FLAGS_OFFSET); }
  static int32_t ai_family_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, AI_FAMILY_OFFSET); }
  static int32_t ai_socktype_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, AI_SOCKTYPE_OFFSET); }
  static int32_t ai_protocol_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, AI_PROTOCOL_OFFSET); }
  static int32_t ai_addrlen_at(const void* record) { return NM_INTEGER_32_POINTER::c_read(record, AI_ADDRLEN_OFFSET); }
  static NM_CLASS_POINTER<SD_SOCKADDR> ai_addr_at(const void* record) {
    return nm_from_pointer<NM_CLASS_POINTER<SD_SOCKADDR>>(address_field(record, AI_ADDR_OFFSET));
  }
  static NM_CLASS_POINTER<SD_ADDRINFO> ai_next_at(const void* record) {
    return nm_from_pointer<NM_CLASS_POINTER<SD_ADDRINFO>>(address_field(record, AI_NEXT_OFFSET));
  }
  static void set_ai_flags_at(void* record, int32_t v) { NM_INTEGER_32_POINTER::c_write(record, AI_FLAGS_OFFSET, v); }
  static void set_ai_family_at(void* record, int32_t v) { NM_INTEGER_32_POINTER::c_write(record, AI_FAMILY_OFFSET, v); }
  static void set_ai_socktype_at(void* record, int32_t v) { NM_INTEGER_32_POINTER::c_write(record, AI_SOCKTYPE_OFFSET, v); }

 private:
  static void* address_field(const void* record, int32_t offset) {
    void* address;
    std::memcpy(&address, nm_offset(record, offset), sizeof address);
    return address;
  }
};

#endif
