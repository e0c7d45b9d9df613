// The network environment unit: with PD_MONGO::disconnect_socket, the only code that touches
// sockets. It resolves a host and port, opens a TCP connection to the first resolved address
// that accepts one, sets its socket options, and writes and reads buffers whole. Every failure
// is recorded in the connection's error state (PD_MONGO::set_connection_error) and answered as
// -1; nothing here raises, retries or reconnects, and every call blocks. A connection that is
// not connected is never written to or read from: its socket_fd 0 means "no socket", never
// descriptor 0.
//
// The unit has no data. PD_MONGO and PD_MONGO_CURSOR derive from it, so its routines run on a
// connection or cursor object; elsewhere a fresh P_SRC_ENV_STATIC object is made to call one. The
// object a routine runs on is never used: the connection is always passed explicitly.
#ifndef BRINDLE_CLIENT_P_SRC_ENV_STATIC_H
#define BRINDLE_CLIENT_P_SRC_ENV_STATIC_H

#include <cstdint>

#include "memory/nm_class_pointer.h"
#include "memory/nm_pointer.h"
#include "system/s_bits_errno_static.h"
#include "system/s_netdb_static.h"
#include "system/s_stdio_static.h"
#include "system/s_string_static.h"
#include "system/s_sys_socket_static.h"
#include "system/s_unistd_static.h"

class PD_MONGO;

class P_SRC_ENV_STATIC : public S_SYS_SOCKET_STATIC,
                         public S_NETDB_STATIC,
                         public S_UNISTD_STATIC,
                         public S_BITS_ERRNO_STATIC,
                         public S_STDIO_STATIC,
                         public S_STRING_STATIC {
 public:
  // The platform constants this layer passes (AI_ADDRCONFIG_FLAG, AF_UNSPEC_FAMILY,
  // SOCK_STREAM_TYPE, IPPROTO_TCP_PROTOCOL, TCP_NODELAY_OPTION, SOL_SOCKET_LEVEL,
  // SO_RCVTIMEO_OPTION, SO_SNDTIMEO_OPTION, MSG_NOSIGNAL_FLAG, EPIPE_NUMBER) come with the system
  // units it derives from, each checked there against the system's headers.

  // The one-time socket start-up of the platform: makes a P_SRC_ENV_STATIC object and runs
  // socket_start on it. The demo calls it once before it connects.
  void start_network();
  // Nothing to do on this platform: answers 0.
  int32_t socket_start();

  // Connects `conn` to `host` (a host name or address text) and `port`: socket_fd := 0 and
  // is_connected := 0 first (an open socket is not closed), the port as "%d" text through the
  // sprintf hook, getaddrinfo with AI_ADDRCONFIG / AF_UNSPEC / SOCK_STREAM, then every resolved
  // address in list order until one connects (TCP_NODELAY set on it, and the time-outs when
  // operation_timeout_ms > 0; failures of those options do not fail the connect). Every socket
  // that failed to connect is closed; the list is freed.
  // 0 connected (socket_fd the socket, is_connected 1). -1 with err address_lookup_failed after a
  // failed resolution
  // ("getaddrinfo failed: %s" with the resolver's text through the error printer hook, no
  // newline; errstr and errno_code untouched), -1 with err connect_failed when no address
  // connected
  // (socket_fd 0).
  int32_t tcp_connect(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& host,
                      int32_t port);

  // Sets SO_RCVTIMEO, then SO_SNDTIMEO, on conn's socket to `milliseconds` (tv_sec = ms / 1000,
  // tv_usec = ms % 1000 * 1000). 0, or -1 with err io_failure and "setsockopt SO_RCVTIMEO failed."
  // / "setsockopt SO_SNDTIMEO failed." and errno (the send time-out is not tried after the first
  // fails).
  int32_t apply_socket_timeouts(const NM_CLASS_POINTER<PD_MONGO>& conn, int32_t milliseconds);

  // Sends all `length` bytes at `buffer` on conn's socket (send with MSG_NOSIGNAL, repeated on
  // short writes). 0 when all were sent; a length of 0 makes no system call. -1 when a send
  // fails: err io_failure, strerror(errno) and errno; EPIPE also clears is_connected. -1 when
  // conn is not connected (is_connected 0, whatever socket_fd holds): err io_failure,
  // "Not connected." and errno_code 0, nothing sent.
  int32_t write_all(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& buffer,
                    int32_t length);

  // Receives exactly `length` bytes into `buffer` (at least that many writable bytes) from
  // conn's socket. 0 when all arrived; a length of 0 makes no system call. -1 when a receive
  // fails (err io_failure, strerror(errno) and errno) or the peer closes first (err io_failure,
  // "The server closed the connection." and errno_code 0); is_connected is kept. Bytes
  // received before the failure stay in the buffer. -1 when conn is not connected, as
  // write_all answers it: err io_failure, "Not connected.", errno_code 0, nothing read.
  int32_t read_exact(const NM_CLASS_POINTER<PD_MONGO>& conn, const NM_POINTER_BASE& buffer,
                     int32_t length);
};

#endif
