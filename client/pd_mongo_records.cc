// The pointer fields of the host-list node, the replica-set record and the write-concern record.
#include "bson/pd_bson.h"
#include "client/pd_mongo_host_port.h"
#include "client/pd_mongo_replset.h"
#include "client/pd_mongo_write_concern.h"
#include "memory/nm_bytes.h"

NM_RECORD_FIELD_DEFINED(PD_MONGO_HOST_PORT, NM_STRUCT_FIELD<PD_MONGO_HOST_PORT>, next, set_next,
                        NEXT_OFFSET)
NM_RECORD_FIELD_DEFINED(PD_MONGO_REPLSET, NM_STRUCT_FIELD<PD_MONGO_HOST_PORT>, hosts, set_hosts,
                        HOSTS_OFFSET)
NM_RECORD_FIELD_READ_DEFINED(PD_MONGO_REPLSET, NM_CHARS_FIELD, name, NAME_OFFSET)
NM_RECORD_FIELD_READ_DEFINED(PD_MONGO_WRITE_CONCERN, NM_STRUCT_FIELD<PD_BSON>, command_document,
                             COMMAND_DOCUMENT_OFFSET)
