/*
 * Creates the element type table and publishes it for later lookups.
 */
#include "memory/nm_pointer_pointer.h"

int32_t* nm_element_type_table = nullptr;

int32_t* nm_new_element_type_table() {
  nm_element_type_table = nm_new_type_id_table();
  return nm_element_type_table;
}
