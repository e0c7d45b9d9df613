// The functions of sys/socket.h that the network layer calls: plain C forms and memory-model
// wrappers. An empty class of static operations, inherited by its callers; see
// s_string_static.h for the conventions of the wrappers.
#ifndef BRINDLE_SYSTEM_S_SYS_SOCKET_STATIC_H
#define BRINDLE_SYSTEM_S_SYS_SOCKET_STATIC_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "s_pointer_argument.h"

class S_SYS_SOCKET_STATIC {
 public:
  static int c_socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
  static int c_setsockopt(int fd, int level, int optname, const void* optval, socklen_t optlen) {
    return ::setsockopt(fd, level, optname, optval, optlen);
  }
  static ssize_t c_recv(int fd, void* buf, size_t len, int flags) { return ::recv(fd, buf, len, flags); }
  static ssize_t c_send(int fd, const void* buf, size_t len, int flags) { return ::send(fd, buf, len, flags); }
  static int c_connect(int fd, const sockaddr* addr, socklen_t addrlen) { return ::connect(fd, addr, addrlen); }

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

#endif
