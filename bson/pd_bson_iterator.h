// The iterator record: a position inside a finished document.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_BSON_PD_BSON_ITERATOR_H
#define BRINDLE_BSON_PD_BSON_ITERATOR_H

#include <cstdint>

#include "nm_class.h"
#include "nm_utilities.h"

class PD_BSON_ITERATOR : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_BSON_ITERATOR> {
 public:
  static constexpr const char* NAME = "PD_BSON_ITERATOR";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t POSITION_OFFSET      = 0;   // bytes 0-3: char *position: type byte of the current element
  static constexpr int32_t FIRST_PENDING_OFFSET = 4;   // bytes 4-7: int first_pending
};

#endif
