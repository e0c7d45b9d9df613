// Internal to system/: included only by the system-header wrappers, whose parameters it types;
// callers pass pointer objects and never name it.
//
// The pointer argument and the pointer results of the system-header wrappers.
//
// A wrapper takes, where the C function takes an address, any object of the pointer family (a
// typed pointer or array, NM_VOID_POINTER, NM_CLASS_POINTER, NM_POINTER_POINTER, NM_ROUTINE ...),
// given by reference or by address, and hands its `c_pointer` to C. The object must exist: a
// null object raises "Feature call on void target." when the argument is formed, so before the
// C function runs. The address it holds may be null; then null is passed. Nothing is copied or
// checked beyond that.
#ifndef BRINDLE_SYSTEM_S_POINTER_ARGUMENT_H
#define BRINDLE_SYSTEM_S_POINTER_ARGUMENT_H

#include "memory/nm_bytes.h"
#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"

class S_POINTER_ARGUMENT {
 public:
  // Implicit on purpose: a wrapper call reads like the C call it stands for.
  S_POINTER_ARGUMENT(const NM_POINTER_BASE& object) : c_pointer_(object.c_pointer) {}
  S_POINTER_ARGUMENT(const NM_POINTER_BASE* object) : c_pointer_(nm_attached(object)->c_pointer) {}

  void* c_pointer() const { return c_pointer_; }
  template <class T>
  T* as() const {
    return static_cast<T*>(c_pointer_);
  }

 private:
  void* c_pointer_;
};

// The pointer result of a wrapper is nm_pointer_over<P>(address) or (address, byte_count): a new
// object of the typed pointer row P, set in place so that the wrapper stays as cheap as the C call.

#endif
