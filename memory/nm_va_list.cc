#include "nm_va_list.h"

const NM_TYPE& NM_VA_LIST::static_type() {
  static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
      "NM_VA_LIST", 0, nullptr, {}, [] { return std::unique_ptr<NM_ANY>(new NM_VA_LIST()); });
  return type;
}

void NM_VA_LIST::make_from_pointer(void* p) {
  indirect_c_pointer = p;
  std::memcpy(&direct_c_pointer, p, sizeof direct_c_pointer);
}
