// Structure classes: NM_CLASS and the skeleton they share (nm_class_skeleton.h), with the
// companions that each structure class registers on its first use: its structure pointer and
// array (nm_class_pointer.h), its pointer to pointers and array of pointers
// (nm_pointer_pointer.h). The header of every structure class includes this file.
#ifndef BRINDLE_MEMORY_NM_CLASS_H
#define BRINDLE_MEMORY_NM_CLASS_H

#include "memory/nm_class_pointer.h"
#include "memory/nm_class_skeleton.h"
#include "memory/nm_pointer_pointer.h"

template <class S>
const NM_TYPE& NM_CLASS_SKELETON<S>::register_with_companions() {
  const NM_TYPE& type = own_type();
  NM_CLASS_POINTER<S>::static_type();
  NM_ARRAY<NM_CLASS_POINTER<S>>::static_type();
  NM_POINTER_POINTER<S>::static_type();
  NM_ARRAY<NM_POINTER_POINTER<S>>::static_type();
  return type;
}

#endif
