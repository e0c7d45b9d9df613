// NM_VA_LIST: the system's C va_list, and the pointer and array classes whose elements are
// va_list slots (NM_VA_LIST_POINTER, NM_VA_LIST_ARRAY).
#ifndef BRINDLE_MEMORY_NM_VA_LIST_H
#define BRINDLE_MEMORY_NM_VA_LIST_H

#include "nm_array.h"
#include "nm_pointer.h"

class NM_VA_LIST : public NM_ANY {
 public:
  static const NM_TYPE& static_type();
  const NM_TYPE& generating_type() const override { return static_type(); }

  int32_t va_start_index = 0;          // tuple index of the first variadic argument
  int32_t index = 0;                   // tuple index of the current argument
  void* direct_c_pointer = nullptr;    // the C va_list value, for a list that came from C
  void* indirect_c_pointer = nullptr;  // the C slot direct_c_pointer was read from

  // A list standing for the va_list value stored in the C slot at p.
  void make_from_pointer(void* p);
  void set_direct_c_pointer(void* p) { direct_c_pointer = p; }

  // The va_list value handed to C.
  void* argument_pointer() const { return direct_c_pointer; }
};

// Element row of the va_list pointers: element i is a 4-byte va_list slot; a read makes a new
// list from the slot's address, a store writes the list's current argument address.
template <>
struct NM_ELEMENT<NM_VA_LIST> {
  using value_type = NM_VA_LIST;
  static constexpr int32_t SIZE = 4;
  static constexpr const char* STEM = "VA_LIST";
  static NM_VA_LIST read(const void* address) {
    NM_VA_LIST list;
    list.make_from_pointer(const_cast<void*>(address));
    return list;
  }
  static void write(void* address, const NM_VA_LIST& v) {
    void* argument = v.argument_pointer();
    std::memcpy(address, &argument, sizeof argument);
  }
};

using NM_VA_LIST_POINTER = NM_ELEMENT_POINTER<NM_VA_LIST>;
using NM_VA_LIST_ARRAY = NM_ARRAY<NM_VA_LIST_POINTER>;

#endif
