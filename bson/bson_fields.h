// Field access shared by the BSON records: the address stored in a pointer field of a record,
// read as a new char pointer of unknown extent, and written from any pointer object.
#ifndef BRINDLE_BSON_BSON_FIELDS_H
#define BRINDLE_BSON_BSON_FIELDS_H

#include <cstdint>
#include <cstring>

#include "nm_pointer.h"

inline NM_INTEGER_8_POINTER bson_char_pointer_field(const void* record, int32_t offset) {
  void* stored;
  std::memcpy(&stored, nm_offset(record, offset), sizeof stored);
  return nm_from_pointer<NM_INTEGER_8_POINTER>(stored);
}

inline void bson_set_pointer_field(void* record, int32_t offset, const NM_POINTER_BASE& p) {
  std::memcpy(nm_offset(record, offset), &p.c_pointer, sizeof p.c_pointer);
}

#endif
