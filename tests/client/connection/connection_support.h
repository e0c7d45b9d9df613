// Helpers of the connection tests: a connection record laid over a test's own bytes, texts of
// C strings, C strings from texts, a port where nothing listens, a listener that never
// accepts, and the count of the process's open descriptors.
#ifndef BRINDLE_TESTS_CLIENT_CONNECTION_CONNECTION_SUPPORT_H
#define BRINDLE_TESTS_CLIENT_CONNECTION_CONNECTION_SUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/pd_mongo.h"
#include "memory/nm_utilities.h"

namespace connection_test {

// A connection record over bytes of the test, followed by guard bytes that no routine of the
// record may touch: a write past the record's 304 bytes shows as a changed guard, in every
// build.
class GUARDED_CONNECTION {
 public:
  static constexpr int32_t GUARD_SIZE = 64;
  static constexpr uint8_t GUARD_BYTE = 0xA5;

  explicit GUARDED_CONNECTION(uint8_t fill = 0xEE)
      : bytes_(PD_MONGO::C_SIZE + GUARD_SIZE, GUARD_BYTE) {
    std::memset(bytes_.data(), fill, PD_MONGO::C_SIZE);
    record.make_from_pointer(bytes_.data());
  }
  GUARDED_CONNECTION(const GUARDED_CONNECTION&) = delete;
  GUARDED_CONNECTION& operator=(const GUARDED_CONNECTION&) = delete;

  bool guard_intact() const {
    for (int32_t i = PD_MONGO::C_SIZE; i < PD_MONGO::C_SIZE + GUARD_SIZE; ++i) {
      if (bytes_[i] != GUARD_BYTE) return false;
    }
    return true;
  }
  const uint8_t* bytes() const { return bytes_.data(); }

  PD_MONGO record;

 private:
  std::vector<uint8_t> bytes_;
};

inline NM_INTEGER_8_ARRAY c_text(const std::string& text) {
  return NM_UTILITIES::new_c_string(text);
}

inline std::string text_at(const NM_POINTER_BASE& p) {
  return NM_UTILITIES::string_from_c_pointer(p);
}

// A port on 127.0.0.1 where nothing listens: bound by a socket that is closed again.
inline uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listening socket on 127.0.0.1 that never accepts: connections to it complete in the
// kernel's backlog, so no descriptor of the test's side appears when a client connects.
class LISTENER {
 public:
  LISTENER() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LISTENER() { ::close(fd_); }
  LISTENER(const LISTENER&) = delete;
  LISTENER& operator=(const LISTENER&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// The descriptors open in this process, as /proc/self/fd lists them (the listing's own
// descriptor not counted).
inline int open_descriptor_count() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;
}

}  // namespace connection_test

#endif
