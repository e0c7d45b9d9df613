// The connection record: host, socket, limits, flags and the error state of one connection.
//
// A C structure of 304 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_CLIENT_PD_MONGO_H
#define BRINDLE_CLIENT_PD_MONGO_H

#include <cstdint>

#include "nm_class.h"
#include "nm_utilities.h"

class PD_MONGO : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO> {
 public:
  static constexpr const char* NAME = "PD_MONGO";
  static constexpr int32_t C_SIZE = 304;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t PRIMARY_OFFSET               = 0;   // bytes 0-3: mongo_host_port *primary
  static constexpr int32_t REPLSET_OFFSET               = 4;   // bytes 4-7: mongo_replset *replset
  static constexpr int32_t SOCKET_FD_OFFSET             = 8;   // bytes 8-11: int socket_fd
  static constexpr int32_t UNNAMED_12_OFFSET            = 12;  // bytes 12-15: int (no name, never used)
  static constexpr int32_t UNNAMED_16_OFFSET            = 16;  // bytes 16-19: int (no name, never used)
  static constexpr int32_t OPERATION_TIMEOUT_MS_OFFSET  = 20;  // bytes 20-23: int operation_timeout_ms
  static constexpr int32_t MAX_DOCUMENT_SIZE_OFFSET     = 24;  // bytes 24-27: int max_document_size
  static constexpr int32_t IS_CONNECTED_OFFSET          = 28;  // bytes 28-31: int is_connected
  static constexpr int32_t DEFAULT_WRITE_CONCERN_OFFSET = 32;  // bytes 32-35: mongo_write_concern *default_write_concern
  static constexpr int32_t ERR_OFFSET                   = 36;  // bytes 36-39: int err
  static constexpr int32_t ERRNO_CODE_OFFSET            = 40;  // bytes 40-43: int errno_code
  static constexpr int32_t ERRSTR_OFFSET                = 44;  // bytes 44-171: char errstr[128]
  static constexpr int32_t LAST_ERROR_CODE_OFFSET       = 172; // bytes 172-175: int last_error_code
  static constexpr int32_t LASTERRSTR_OFFSET            = 176; // bytes 176-303: char lasterrstr[128]
  static constexpr int32_t ERRSTR_COUNT = 128;
  static constexpr int32_t LASTERRSTR_COUNT = 128;

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_8_ARRAY& errstr() { return array_view(errstr_view_, ERRSTR_OFFSET, ERRSTR_COUNT); }
  NM_INTEGER_8_ARRAY& lasterrstr() { return array_view(lasterrstr_view_, LASTERRSTR_OFFSET, LASTERRSTR_COUNT); }

 private:
  NM_VIEW<NM_INTEGER_8_ARRAY> errstr_view_;
  NM_VIEW<NM_INTEGER_8_ARRAY> lasterrstr_view_;
};

#endif
