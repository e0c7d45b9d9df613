// The replica-set record: two host lists, the set name and the primary flag.
//
// A C structure of 16 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_CLIENT_PD_MONGO_REPLSET_H
#define BRINDLE_CLIENT_PD_MONGO_REPLSET_H

#include <cstdint>

#include "client/pd_mongo_host_port.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_utilities.h"

class PD_MONGO_REPLSET : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_REPLSET> {
 public:
  static constexpr const char* NAME = "PD_MONGO_REPLSET";
  static constexpr int32_t C_SIZE = 16;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t SEEDS_OFFSET             = 0;   // bytes 0-3: mongo_host_port *seeds
  static constexpr int32_t HOSTS_OFFSET             = 4;   // bytes 4-7: mongo_host_port *hosts
  static constexpr int32_t NAME_OFFSET              = 8;   // bytes 8-11: char *name
  static constexpr int32_t PRIMARY_CONNECTED_OFFSET = 12;  // bytes 12-15: int primary_connected
  // clang-format on

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_replset_18";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {{"seeds", SEEDS_OFFSET},
                                               {"hosts", HOSTS_OFFSET},
                                               {"name", NAME_OFFSET},
                                               {"primary_connected", PRIMARY_CONNECTED_OFFSET}};

  // --- Field accessors (object and C address forms) -----------------------------------------
  // `seeds` is reached only through its offset found by name (field_offset("seeds")).
  NM_RECORD_FIELD_DECLARED(NM_STRUCT_FIELD<PD_MONGO_HOST_PORT>, hosts, set_hosts)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, primary_connected, set_primary_connected,
                  PRIMARY_CONNECTED_OFFSET)
  NM_RECORD_FIELD_READ_DECLARED(NM_CHARS_FIELD, name)

  // The set's name, a char pointer of unknown extent.
};

#endif
