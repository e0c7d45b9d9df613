// One node of a host list: host name, port and the next node.
//
// A C structure of 264 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_CLIENT_PD_MONGO_HOST_PORT_H
#define BRINDLE_CLIENT_PD_MONGO_HOST_PORT_H

#include <cstdint>

#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_utilities.h"

class PD_MONGO_HOST_PORT : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_HOST_PORT> {
 public:
  static constexpr const char* NAME = "PD_MONGO_HOST_PORT";
  static constexpr int32_t C_SIZE = 264;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t HOST_OFFSET = 0;    // bytes 0-254: char host[255]
  static constexpr int32_t PORT_OFFSET = 256;  // bytes 256-259: int port
  static constexpr int32_t NEXT_OFFSET = 260;  // bytes 260-263: mongo_host_port *next
  static constexpr int32_t HOST_COUNT = 255;

  // --- Field accessors (object and C address forms) -----------------------------------------
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, port, set_port, PORT_OFFSET)
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_MONGO_HOST_PORT>, next, set_next)

  // The next node as a new structure pointer of unknown extent (null at the end of a list).

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_8_ARRAY& host() { return array_view(host_view_, HOST_OFFSET, HOST_COUNT); }

 private:
  NM_VIEW<NM_INTEGER_8_ARRAY> host_view_;
};

#endif
