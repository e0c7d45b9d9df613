// Opening a connection with its master check, and releasing it.
#include <cstdint>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "client/pd_mongo.h"
#include "memory/nm_pointer_pointer.h"

namespace {

// The head field of a host list at `offset` in the record at `record`, as the pointer to
// pointers that free_host_list takes.
NM_POINTER_POINTER<PD_MONGO_HOST_PORT> list_head_at(void* record, int32_t offset) {
  return nm_from_pointer<NM_POINTER_POINTER<PD_MONGO_HOST_PORT>>(nm_offset(record, offset));
}

}  // namespace

int32_t PD_MONGO::open_connection(const NM_POINTER_BASE& host, int32_t port) {
  // The host record holds 254 characters and the NUL: a longer text is refused before
  // anything is copied, allocated or resolved.
  const int32_t length = strlen(host);
  if (length > MAX_HOST_LENGTH) {
    connection_struct_init();
    set_connection_error(PC_MONGO_ERROR_T::host_too_long,
                         c_string_literal("Host name too long; the limit is 254 characters."), 0);
    return -1;
  }
  // The text is taken before the record is initialised, so that a host text lying in the
  // record itself (its error text) is not wiped by the initialisation.
  P_SRC_BSON_STATIC unit;
  const NM_VOID_POINTER host_text = unit.alloc_or_fail(length + 1);
  memcpy(host_text, host, static_cast<uint32_t>(length + 1));
  connection_struct_init();

  const NM_VOID_POINTER block = unit.alloc_or_fail(PD_MONGO_HOST_PORT::C_SIZE);
  set_primary(block);
  PD_MONGO_HOST_PORT primary_record = primary().item_at(0);
  strncpy(primary_record.host(), host_text, static_cast<uint32_t>(length + 1));
  primary_record.set_port(port);
  primary_record.set_next(nm_null<NM_CLASS_POINTER<PD_MONGO_HOST_PORT>>());

  const NM_CLASS_POINTER<PD_MONGO> conn = as_class_pointer();
  const int32_t result =
      tcp_connect(conn, host_text, port) == 0 && query_master_status(conn) == 0 ? 0 : -1;
  unit.free_via_hook(host_text);
  return result;
}

int32_t PD_MONGO::query_master_status(const NM_CLASS_POINTER<PD_MONGO>& conn) {
  const NM_INTEGER_8_ARRAY& ismaster_key = c_string_literal("ismaster");

  // The answer starts as a record with every field zero: no buffer until a command fills it.
  PD_BSON answer;
  const NM_CLASS_POINTER<PD_BSON> answer_pointer = answer.as_class_pointer();
  if (run_single_int_command(conn, c_string_literal("admin"), ismaster_key, 1, answer_pointer) !=
      0) {
    return -1;
  }

  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  int32_t is_master = 0;
  if (iterator.find_element(answer_pointer, ismaster_key) != 0)
    is_master = iterator.value_as_bool();
  int32_t max = DEFAULT_MAX_DOCUMENT_SIZE;
  if (iterator.find_element(answer_pointer, c_string_literal("maxBsonObjectSize")) != 0) {
    max = iterator.value_as_int();
  }
  set_max_document_size_at(conn.c_pointer, max);
  answer.release_document();

  if (is_master != 0) return 0;
  set_err_at(conn.c_pointer, PC_MONGO_ERROR_T::not_master);
  return -1;
}

void PD_MONGO::release_connection() {
  disconnect_socket();
  // A broken pipe leaves the connection not connected with its descriptor still open, which
  // disconnect_socket keeps: it is closed here, so that releasing never leaks it.
  if (socket_fd() != 0) {
    c_close(socket_fd());
    set_socket_fd(0);
  }

  const NM_CLASS_POINTER<PD_MONGO_REPLSET> set = replset();
  if (!set.is_null()) {
    free_host_list(list_head_at(set.c_pointer, PD_MONGO_REPLSET::field_offset("seeds")));
    free_host_list(list_head_at(set.c_pointer, PD_MONGO_REPLSET::HOSTS_OFFSET));
    P_SRC_BSON_STATIC unit;
    unit.free_via_hook(PD_MONGO_REPLSET::name_at(set.c_pointer));
    unit.free_via_hook(set);
    set_replset(nm_null<NM_CLASS_POINTER<PD_MONGO_REPLSET>>());
  }

  P_SRC_BSON_STATIC().free_via_hook(primary());
  set_primary(nm_null<NM_CLASS_POINTER<PD_MONGO_HOST_PORT>>());
  clear_connection_error();
}

void PD_MONGO::free_host_list(const NM_POINTER_POINTER<PD_MONGO_HOST_PORT>& list) {
  P_SRC_BSON_STATIC unit;
  NM_CLASS_POINTER<PD_MONGO_HOST_PORT> node = list.item_at(0);
  while (!node.is_null()) {
    const NM_CLASS_POINTER<PD_MONGO_HOST_PORT> following =
        PD_MONGO_HOST_PORT::next_at(node.c_pointer);
    unit.free_via_hook(node);
    node = following;
  }
  list.put_at(nm_null<NM_CLASS_POINTER<PD_MONGO_HOST_PORT>>(), 0);
}

void PD_MONGO::disconnect_socket() {
  if (is_connected() == 0) return;
  const NM_CLASS_POINTER<PD_MONGO_REPLSET> set = replset();
  if (!set.is_null()) {
    PD_MONGO_REPLSET::set_primary_connected_at(set.c_pointer, 0);
    free_host_list(list_head_at(set.c_pointer, PD_MONGO_REPLSET::HOSTS_OFFSET));
  }
  c_close(socket_fd());
  set_socket_fd(0);
  set_is_connected(0);
}
