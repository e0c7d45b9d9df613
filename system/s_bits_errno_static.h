// The C error number of the calling thread (bits/errno.h): its address, plain and as a pointer
// object. An empty class of static operations, inherited by its callers.
#ifndef BRINDLE_SYSTEM_S_BITS_ERRNO_STATIC_H
#define BRINDLE_SYSTEM_S_BITS_ERRNO_STATIC_H

#include <cerrno>
#include <cstdint>

#include "memory/nm_pointer.h"
#include "system/s_pointer_argument.h"

class S_BITS_ERRNO_STATIC {
 public:
  // The Linux value of the error number a send to a closed peer gives.
  static constexpr int32_t EPIPE_NUMBER = 32;

  static int* c_errno_location() { return &errno; }

  // A new pointer object of unknown extent over the calling thread's errno; its element 0 is
  // the current error number.
  static NM_INTEGER_32_POINTER errno_location() {
    return nm_pointer_over<NM_INTEGER_32_POINTER>(c_errno_location());
  }
};

static_assert(S_BITS_ERRNO_STATIC::EPIPE_NUMBER == EPIPE);

#endif
