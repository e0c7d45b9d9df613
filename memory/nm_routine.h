// NM_ROUTINE: the system's value for a C function pointer, and the pointer and array classes
// whose elements are function pointers (NM_ROUTINE_POINTER, NM_ROUTINE_ARRAY).
//
// A function pointer is itself a pointer over an element of any type, but its elements have no
// meaning: element_size, item_at, put_at and plus each fail a check.
#ifndef BRINDLE_MEMORY_NM_ROUTINE_H
#define BRINDLE_MEMORY_NM_ROUTINE_H

#include "nm_array.h"
#include "nm_pointer.h"

class NM_ROUTINE : public NM_POINTER<void> {
 public:
  static const NM_TYPE& static_type();
  const NM_TYPE& generating_type() const override { return static_type(); }

  [[noreturn]] int32_t element_size() const override { nm_check_failed(); }
  [[noreturn]] void item_at(int32_t) const { nm_check_failed(); }
  [[noreturn]] void put_at(const NM_ROUTINE&, int32_t) const { nm_check_failed(); }
  [[noreturn]] void plus(int32_t) const { nm_check_failed(); }

 protected:
  void creation_from_pointer(void* p) override;
  void creation_from_other(const NM_POINTER_BASE& other) override;
};

// Element row of the function-pointer pointers: slot i holds a 4-byte C address; a read makes a
// new NM_ROUTINE from it, a store writes v's c_pointer.
template <>
struct NM_ELEMENT<NM_ROUTINE> {
  using value_type = NM_ROUTINE;
  static constexpr int32_t SIZE = 4;
  static constexpr const char* STEM = "ROUTINE";
  static NM_ROUTINE read(const void* address) {
    void* stored;
    std::memcpy(&stored, address, sizeof stored);
    return nm_from_pointer<NM_ROUTINE>(stored);
  }
  static void write(void* address, const NM_ROUTINE& v) {
    std::memcpy(address, &v.c_pointer, sizeof v.c_pointer);
  }
};

using NM_ROUTINE_POINTER = NM_ELEMENT_POINTER<NM_ROUTINE>;
using NM_ROUTINE_ARRAY = NM_ARRAY<NM_ROUTINE_POINTER>;

#endif
