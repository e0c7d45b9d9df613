// Layout checks of the wire-client records: embedded records fill exactly the bytes between
// their neighbours, and the last field ends at the C size (one declared byte for the open
// ended message body and reply documents).
#include "client/pd_mongo_cursor.h"

#include "client/pd_mongo.h"
#include "client/pd_mongo_host_port.h"
#include "client/pd_mongo_md5_state_s.h"
#include "client/pd_mongo_message.h"
#include "client/pd_mongo_replset.h"
#include "client/pd_mongo_reply.h"
#include "client/pd_mongo_write_concern.h"

static_assert(PD_MONGO_CURSOR::CURRENT2_OFFSET + PD_BSON::C_SIZE == PD_MONGO_CURSOR::ERR_OFFSET);
static_assert(PD_MONGO_CURSOR::SKIP_OFFSET + 4 == PD_MONGO_CURSOR::C_SIZE);
static_assert(PD_MONGO_MESSAGE::DATA_OFFSET == PD_MONGO_HEADER::C_SIZE);
static_assert(PD_MONGO_MESSAGE::DATA_OFFSET + 1 == PD_MONGO_MESSAGE::C_SIZE);
static_assert(PD_MONGO_REPLY::FIELDS_OFFSET == PD_MONGO_HEADER::C_SIZE);
static_assert(PD_MONGO_REPLY::OBJS_OFFSET ==
              PD_MONGO_REPLY::FIELDS_OFFSET + PD_MONGO_REPLY_FIELDS::C_SIZE);
static_assert(PD_MONGO_REPLY::OBJS_OFFSET + 1 == PD_MONGO_REPLY::C_SIZE);
static_assert(PD_MONGO_REPLY_FIELDS::NUM_OFFSET + 4 == PD_MONGO_REPLY_FIELDS::C_SIZE);
static_assert(PD_MONGO_HEADER::OP_OFFSET + 4 == PD_MONGO_HEADER::C_SIZE);
static_assert(PD_MONGO::ERRSTR_OFFSET + PD_MONGO::ERRSTR_COUNT == PD_MONGO::LAST_ERROR_CODE_OFFSET);
static_assert(PD_MONGO::LASTERRSTR_OFFSET + PD_MONGO::LASTERRSTR_COUNT == PD_MONGO::C_SIZE);
static_assert(PD_MONGO_HOST_PORT::HOST_COUNT < PD_MONGO_HOST_PORT::PORT_OFFSET);
static_assert(PD_MONGO_HOST_PORT::NEXT_OFFSET + 4 == PD_MONGO_HOST_PORT::C_SIZE);
static_assert(PD_MONGO_REPLSET::PRIMARY_CONNECTED_OFFSET + 4 == PD_MONGO_REPLSET::C_SIZE);
static_assert(PD_MONGO_MD5_STATE_S::BUF_OFFSET + PD_MONGO_MD5_STATE_S::BUF_COUNT ==
              PD_MONGO_MD5_STATE_S::C_SIZE);
static_assert(PD_MONGO_WRITE_CONCERN::COMMAND_DOCUMENT_OFFSET + 4 ==
              PD_MONGO_WRITE_CONCERN::C_SIZE);
