// The cursor record: one query on one namespace and the batch it is walking.
//
// A C structure of 200 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_CLIENT_PD_MONGO_CURSOR_H
#define BRINDLE_CLIENT_PD_MONGO_CURSOR_H

#include <cstdint>

#include "nm_class.h"
#include "nm_utilities.h"
#include "pd_bson.h"

class PD_MONGO_CURSOR : public NM_UTILITIES, public NM_CLASS_SKELETON<PD_MONGO_CURSOR> {
 public:
  static constexpr const char* NAME = "PD_MONGO_CURSOR";
  static constexpr int32_t C_SIZE = 200;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  static constexpr int32_t REPLY_OFFSET    = 0;   // bytes 0-3: mongo_reply *reply (owned)
  static constexpr int32_t CONN_OFFSET     = 4;   // bytes 4-7: mongo *conn
  static constexpr int32_t NS_OFFSET       = 8;   // bytes 8-11: char *ns (owned)
  static constexpr int32_t FLAGS_OFFSET    = 12;  // bytes 12-15: int flags
  static constexpr int32_t SEEN_OFFSET     = 16;  // bytes 16-19: int seen
  static constexpr int32_t CURRENT2_OFFSET = 20;  // bytes 20-175: bson current2: the current document
  static constexpr int32_t ERR_OFFSET      = 176; // bytes 176-179: int err
  static constexpr int32_t QUERY_OFFSET    = 180; // bytes 180-183: bson *query
  static constexpr int32_t FIELDS_OFFSET   = 184; // bytes 184-187: bson *fields
  static constexpr int32_t OPTIONS_OFFSET  = 188; // bytes 188-191: int options
  static constexpr int32_t LIMIT_OFFSET    = 192; // bytes 192-195: int limit
  static constexpr int32_t SKIP_OFFSET     = 196; // bytes 196-199: int skip

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "struct __anonstruct_mongo_cursor_19";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {
      {"reply", REPLY_OFFSET}, {"conn", CONN_OFFSET}, {"ns", NS_OFFSET}, {"flags", FLAGS_OFFSET},
      {"seen", SEEN_OFFSET}, {"current2", CURRENT2_OFFSET}, {"err", ERR_OFFSET},
      {"query", QUERY_OFFSET}, {"fields", FIELDS_OFFSET}, {"options", OPTIONS_OFFSET},
      {"limit", LIMIT_OFFSET}, {"skip", SKIP_OFFSET}
  };

  // Views of the embedded fields: made over this object's block on first use and kept.
  PD_BSON& current2() { return structure_view(current2_view_, CURRENT2_OFFSET); }

 private:
  NM_VIEW<PD_BSON> current2_view_;
};

#endif
