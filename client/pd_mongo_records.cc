// The pointer fields of the host-list node, the replica-set record and the write-concern record.
#include "bson/pd_bson.h"
#include "client/pd_mongo_host_port.h"
#include "client/pd_mongo_replset.h"
#include "client/pd_mongo_write_concern.h"
#include "memory/nm_bytes.h"

NM_CLASS_POINTER<PD_MONGO_HOST_PORT> PD_MONGO_HOST_PORT::next_at(const void* record) {
  return nm_class_pointer_field<PD_MONGO_HOST_PORT>(record, NEXT_OFFSET);
}

void PD_MONGO_HOST_PORT::set_next_at(void* record, const NM_POINTER_BASE& p) {
  nm_set_pointer_field(record, NEXT_OFFSET, p);
}

NM_CLASS_POINTER<PD_MONGO_HOST_PORT> PD_MONGO_REPLSET::hosts_at(const void* record) {
  return nm_class_pointer_field<PD_MONGO_HOST_PORT>(record, HOSTS_OFFSET);
}

void PD_MONGO_REPLSET::set_hosts_at(void* record, const NM_POINTER_BASE& p) {
  nm_set_pointer_field(record, HOSTS_OFFSET, p);
}

NM_INTEGER_8_POINTER PD_MONGO_REPLSET::name_at(const void* record) {
  return nm_from_pointer<NM_INTEGER_8_POINTER>(NM_POINTER_POINTER<int8_t>::c_read(record, NAME_OFFSET));
}

NM_CLASS_POINTER<PD_BSON> PD_MONGO_WRITE_CONCERN::command_document_at(const void* record) {
  return nm_class_pointer_field<PD_BSON>(record, COMMAND_DOCUMENT_OFFSET);
}
