#include "memory/nm_class_pointer.h"

int32_t* nm_struct_size_table = nullptr;

int32_t* nm_new_struct_size_table() {
  nm_struct_size_table = nm_new_type_id_table();
  return nm_struct_size_table;
}
