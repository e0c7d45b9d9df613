// The network environment: resolution, connect, socket options, whole writes and reads.
#include "client/p_src_env_static.h"

#include <cstdint>

#include "bson/p_src_bson_static.h"
#include "client/pd_mongo.h"
#include "memory/nm_bytes.h"
#include "memory/nm_pointer_pointer.h"
#include "memory/nm_utilities.h"
#include "system/sd_addrinfo.h"
#include "system/sd_timeval.h"

namespace {

// The bytes of a buffer given as any pointer object, read and written as chars: the C cast
// (char *) buffer, with the extent carried over.
NM_INTEGER_8_POINTER bytes_of(const NM_POINTER_BASE& buffer) {
  return nm_view_as<NM_INTEGER_8_POINTER>(buffer);
}

// Whether `conn` has no connection to send on or receive from, recorded as its failure. A
// connection that is not connected holds no socket of its own: socket_fd 0 then means "none",
// and descriptor 0 is someone else's (standard input, or a socket the process was started
// with), and a broken one keeps a descriptor whose peer has gone. Nothing goes to either.
[[gnu::cold, gnu::noinline]] void record_not_connected(const NM_CLASS_POINTER<PD_MONGO>& conn) {
  conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::io_failure,
                                       NM_KEPT_LITERAL("Not connected."), 0);
}

inline bool refused_unconnected(const NM_CLASS_POINTER<PD_MONGO>& conn) {
  if (PD_MONGO::is_connected_at(conn.c_pointer) != 0) return false;
  record_not_connected(conn);
  return true;
}

}  // namespace

void P_SRC_ENV_STATIC::start_network() {
  P_SRC_ENV_STATIC environment;
  environment.socket_start();
}

int32_t P_SRC_ENV_STATIC::socket_start() { return 0; }

int32_t P_SRC_ENV_STATIC::tcp_connect(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                      const NM_POINTER_BASE& host, int32_t port) {
  void* const record = conn.c_pointer;
  PD_MONGO::set_socket_fd_at(record, 0);
  PD_MONGO::set_is_connected_at(record, 0);

  // The service text: the port in decimal, in a buffer with room for any 32-bit value.
  NM_INTEGER_8_ARRAY port_text = nm_new_array<NM_INTEGER_8_ARRAY>({32});
  P_SRC_BSON_STATIC::sprintf_hook()->value().procedure_call(
      nm_tuple(port_text, NM_UTILITIES::c_string_literal("%d"), port));

  // Both address families, stream sockets, and only the families this host has addresses of.
  SD_ADDRINFO hints = nm_new_struct<SD_ADDRINFO>();
  memset(hints.as_class_pointer(), 0, SD_ADDRINFO::C_SIZE);
  hints.set_ai_flags(AI_ADDRCONFIG_FLAG);
  hints.set_ai_family(AF_UNSPEC_FAMILY);
  hints.set_ai_socktype(SOCK_STREAM_TYPE);
  NM_POINTER_ARRAY<SD_ADDRINFO> list_head = nm_new_array<NM_POINTER_ARRAY<SD_ADDRINFO>>({1});

  const int32_t rc = getaddrinfo(host, port_text, hints.as_class_pointer(), list_head);
  if (rc != 0) {
    P_SRC_BSON_STATIC::error_printer_hook()->value().procedure_call(
        nm_tuple(NM_UTILITIES::c_string_literal("getaddrinfo failed: %s"), gai_strerror(rc)));
    PD_MONGO::set_err_at(record, PC_MONGO_ERROR_T::address_lookup_failed);
    return -1;
  }

  // Every resolved address in list order, until one accepts the connection.
  NM_INTEGER_32_ARRAY flag = nm_new_array<NM_INTEGER_32_ARRAY>({1});
  const NM_CLASS_POINTER<SD_ADDRINFO> head = list_head.item_at(0);
  NM_CLASS_POINTER<SD_ADDRINFO> element = head;
  while (!element.is_null()) {
    const SD_ADDRINFO address = element.item_at(0);
    const int32_t fd = c_socket(address.ai_family(), address.ai_socktype(), address.ai_protocol());
    PD_MONGO::set_socket_fd_at(record, fd);
    if (fd >= 0) {
      if (connect(fd, address.ai_addr(), static_cast<uint32_t>(address.ai_addrlen())) == 0) {
        if (address.ai_protocol() == IPPROTO_TCP_PROTOCOL) {
          flag.put_at(1, 0);
          setsockopt(fd, IPPROTO_TCP_PROTOCOL, TCP_NODELAY_OPTION, flag, 4);
          const int32_t timeout = PD_MONGO::operation_timeout_ms_at(record);
          // A failure leaves its error in the connection, which still counts as established.
          if (timeout > 0) apply_socket_timeouts(conn, timeout);
        }
        PD_MONGO::set_is_connected_at(record, 1);
        break;
      }
      c_close(fd);
    }
    PD_MONGO::set_socket_fd_at(record, 0);
    element = address.ai_next();
  }
  freeaddrinfo(head);

  if (PD_MONGO::is_connected_at(record) != 0) return 0;
  PD_MONGO::set_err_at(record, PC_MONGO_ERROR_T::connect_failed);
  return -1;
}

int32_t P_SRC_ENV_STATIC::apply_socket_timeouts(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                                int32_t milliseconds) {
  const int32_t fd = PD_MONGO::socket_fd_at(conn.c_pointer);
  SD_TIMEVAL time = nm_new_struct<SD_TIMEVAL>();
  time.set_tv_sec(milliseconds / 1000);
  time.set_tv_usec(milliseconds % 1000 * 1000);
  const NM_CLASS_POINTER<SD_TIMEVAL> time_value = time.as_class_pointer();
  if (setsockopt(fd, SOL_SOCKET_LEVEL, SO_RCVTIMEO_OPTION, time_value, SD_TIMEVAL::C_SIZE) == -1) {
    const int32_t number = errno_location().item();
    conn.item_at(0).set_connection_error(
        PC_MONGO_ERROR_T::io_failure,
        NM_UTILITIES::c_string_literal("setsockopt SO_RCVTIMEO failed."), number);
    return -1;
  }
  if (setsockopt(fd, SOL_SOCKET_LEVEL, SO_SNDTIMEO_OPTION, time_value, SD_TIMEVAL::C_SIZE) == -1) {
    const int32_t number = errno_location().item();
    conn.item_at(0).set_connection_error(
        PC_MONGO_ERROR_T::io_failure,
        NM_UTILITIES::c_string_literal("setsockopt SO_SNDTIMEO failed."), number);
    return -1;
  }
  return 0;
}

int32_t P_SRC_ENV_STATIC::write_all(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                    const NM_POINTER_BASE& buffer, int32_t length) {
  if (refused_unconnected(conn)) return -1;
  void* const record = conn.c_pointer;
  const int32_t fd = PD_MONGO::socket_fd_at(record);
  NM_INTEGER_8_POINTER p = bytes_of(buffer);
  int32_t remaining = length;
  while (remaining != 0) {
    const int32_t n = send(fd, p, static_cast<uint32_t>(remaining), MSG_NOSIGNAL_FLAG);
    if (n == -1) {
      const int32_t number = errno_location().item();
      if (number == EPIPE_NUMBER) PD_MONGO::set_is_connected_at(record, 0);
      conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::io_failure, strerror(number), number);
      return -1;
    }
    p = p.plus(n);
    remaining -= n;
  }
  return 0;
}

int32_t P_SRC_ENV_STATIC::read_exact(const NM_CLASS_POINTER<PD_MONGO>& conn,
                                     const NM_POINTER_BASE& buffer, int32_t length) {
  if (refused_unconnected(conn)) return -1;
  const int32_t fd = PD_MONGO::socket_fd_at(conn.c_pointer);
  NM_INTEGER_8_POINTER p = bytes_of(buffer);
  int32_t remaining = length;
  while (remaining != 0) {
    const int32_t n = recv(fd, p, static_cast<uint32_t>(remaining), 0);
    if (n == 0) {
      // An orderly close sets no errno: what errno holds then belongs to some earlier call.
      conn.item_at(0).set_connection_error(
          PC_MONGO_ERROR_T::io_failure,
          NM_UTILITIES::c_string_literal("The server closed the connection."), 0);
      return -1;
    }
    if (n == -1) {
      const int32_t number = errno_location().item();
      conn.item_at(0).set_connection_error(PC_MONGO_ERROR_T::io_failure, strerror(number), number);
      return -1;
    }
    p = p.plus(n);
    remaining -= n;
  }
  return 0;
}
