// Field access shared by the wire-client records: the address stored in a pointer field of a
// record, read as a new structure pointer of unknown extent, and written from any pointer
// object.
#ifndef BRINDLE_CLIENT_CLIENT_FIELDS_H
#define BRINDLE_CLIENT_CLIENT_FIELDS_H

#include <cstdint>

#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer.h"
#include "memory/nm_pointer_pointer.h"

template <class S>
NM_CLASS_POINTER<S> client_class_pointer_field(const void* record, int32_t offset) {
  return nm_from_pointer<NM_CLASS_POINTER<S>>(NM_POINTER_POINTER<S>::c_read(record, offset));
}

template <class S>
void client_set_pointer_field(void* record, int32_t offset, const NM_POINTER_BASE& p) {
  NM_POINTER_POINTER<S>::c_write(record, offset, p.c_pointer);
}

#endif
