// The functions of sys/socket.h that the network layer calls: plain C forms and memory-model
// wrappers. An empty class of static operations, inherited by its callers; see
// s_string_static.h for the conventions of the wrappers.
#ifndef BRINDLE_SYSTEM_S_SYS_SOCKET_STATIC_H
#define BRINDLE_SYSTEM_S_SYS_SOCKET_STATIC_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "system/s_pointer_argument.h"

class S_SYS_SOCKET_STATIC {
 public:
  // The Linux values of the socket constants the network layer passes (the TCP ones are those
  // of netinet/in.h and netinet/tcp.h).
  static constexpr int32_t AF_UNSPEC_FAMILY = 0;
  static constexpr int32_t SOCK_STREAM_TYPE = 1;
  static constexpr int32_t IPPROTO_TCP_PROTOCOL = 6;
  static constexpr int32_t TCP_NODELAY_OPTION = 1;
  static constexpr int32_t SOL_SOCKET_LEVEL = 1;
  static constexpr int32_t SO_RCVTIMEO_OPTION = 20;
  static constexpr int32_t SO_SNDTIMEO_OPTION = 21;
  static constexpr int32_t MSG_NOSIGNAL_FLAG = 16384;  // a closed peer gives EPIPE, not SIGPIPE

  static int c_socket(int domain, int type, int protocol) {
    return ::socket(domain, type, protocol);
  }
  static int c_setsockopt(int fd, int level, int optname, const void* optval, socklen_t optlen) {
    return ::setsockopt(fd, level, optname, optval, optlen);
  }
  static ssize_t c_recv(int fd, void* buf, size_t len, int flags) {
    return ::recv(fd, buf, len, flags);
  }
  static ssize_t c_send(int fd, const void* buf, size_t len, int flags) {
    return ::send(fd, buf, len, flags);
  }
  static int c_connect(int fd, const sockaddr* addr, socklen_t addrlen) {
    return ::connect(fd, addr, addrlen);
  }

  // Results are the C results: -1 on failure, errno left for the caller.
  static int32_t setsockopt(int32_t fd, int32_t level, int32_t optname, S_POINTER_ARGUMENT optval,
                            uint32_t optlen) {
    return c_setsockopt(fd, level, optname, optval.c_pointer(), optlen);
  }
  static int32_t recv(int32_t fd, S_POINTER_ARGUMENT buf, uint32_t len, int32_t flags) {
    return static_cast<int32_t>(c_recv(fd, buf.c_pointer(), len, flags));
  }
  static int32_t send(int32_t fd, S_POINTER_ARGUMENT buf, uint32_t len, int32_t flags) {
    return static_cast<int32_t>(c_send(fd, buf.c_pointer(), len, flags));
  }
  static int32_t connect(int32_t fd, S_POINTER_ARGUMENT addr, uint32_t addrlen) {
    return c_connect(fd, addr.as<const sockaddr>(), addrlen);
  }
};

static_assert(S_SYS_SOCKET_STATIC::AF_UNSPEC_FAMILY == AF_UNSPEC);
static_assert(S_SYS_SOCKET_STATIC::SOCK_STREAM_TYPE == SOCK_STREAM);
static_assert(S_SYS_SOCKET_STATIC::IPPROTO_TCP_PROTOCOL == IPPROTO_TCP);
static_assert(S_SYS_SOCKET_STATIC::TCP_NODELAY_OPTION == TCP_NODELAY);
static_assert(S_SYS_SOCKET_STATIC::SOL_SOCKET_LEVEL == SOL_SOCKET);
static_assert(S_SYS_SOCKET_STATIC::SO_RCVTIMEO_OPTION == SO_RCVTIMEO);
static_assert(S_SYS_SOCKET_STATIC::SO_SNDTIMEO_OPTION == SO_SNDTIMEO);
static_assert(S_SYS_SOCKET_STATIC::MSG_NOSIGNAL_FLAG == MSG_NOSIGNAL);

#endif
