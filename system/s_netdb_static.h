// The name resolution functions of netdb.h: plain C forms and memory-model wrappers. An empty
// class of static operations, inherited by its callers; see s_string_static.h for the
// conventions of the wrappers.
#ifndef BRINDLE_SYSTEM_S_NETDB_STATIC_H
#define BRINDLE_SYSTEM_S_NETDB_STATIC_H

#include <netdb.h>

#include <cstdint>

#include "memory/nm_pointer.h"
#include "system/s_pointer_argument.h"

class S_NETDB_STATIC {
 public:
  // The Linux value of the resolver flag the network layer passes: only the address families
  // this host has addresses of.
  static constexpr int32_t AI_ADDRCONFIG_FLAG = 32;

  static int c_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    return ::getaddrinfo(node, service, hints, res);
  }
  static void c_freeaddrinfo(addrinfo* res) { ::freeaddrinfo(res); }
  static const char* c_gai_strerror(int errcode) { return ::gai_strerror(errcode); }

  // `res` is the result slot: the address of a 4-byte cell (a one-element pointer array over
  // SD_ADDRINFO) that receives the list head. The list belongs to the C library until it is
  // handed to freeaddrinfo.
  static int32_t getaddrinfo(S_POINTER_ARGUMENT node, S_POINTER_ARGUMENT service,
                             S_POINTER_ARGUMENT hints, S_POINTER_ARGUMENT res) {
    return c_getaddrinfo(node.as<const char>(), service.as<const char>(),
                         hints.as<const addrinfo>(), res.as<addrinfo*>());
  }
  static void freeaddrinfo(S_POINTER_ARGUMENT res) { c_freeaddrinfo(res.as<addrinfo>()); }
  // The C library's text for a getaddrinfo code, as a new pointer object of unknown extent.
  static NM_INTEGER_8_POINTER gai_strerror(int32_t errcode) {
    return nm_pointer_over<NM_INTEGER_8_POINTER>(const_cast<char*>(c_gai_strerror(errcode)));
  }
};

static_assert(S_NETDB_STATIC::AI_ADDRCONFIG_FLAG == AI_ADDRCONFIG);

#endif
