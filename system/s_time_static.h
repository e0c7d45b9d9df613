// The function of time.h that the object-id generator calls: time, plain and wrapped. An empty
// class of static operations, inherited by its callers.
#ifndef BRINDLE_SYSTEM_S_TIME_STATIC_H
#define BRINDLE_SYSTEM_S_TIME_STATIC_H

#include <cstdint>
#include <ctime>

#include "system/s_pointer_argument.h"

// The result slot is a 32-bit cell: the i386 time_t.
static_assert(sizeof(time_t) == 4);

class S_TIME_STATIC {
 public:
  static time_t c_time(time_t* tloc) { return ::time(tloc); }

  // The current time in seconds; also stored in the 4-byte slot at `tloc` unless it holds null.
  static int32_t time(S_POINTER_ARGUMENT tloc) {
    return static_cast<int32_t>(c_time(tloc.as<time_t>()));
  }
};

#endif
