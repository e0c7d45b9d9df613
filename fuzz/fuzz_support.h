// Internal to fuzz/: included only by the fuzz targets and their replay driver.
//
// What every fuzz target shares: its entry point, the input in a heap block of exactly its
// size (EXACT_BLOCK, so that AddressSanitizer reports a read past the input's last byte), and
// the standard output sent to /dev/null.
#ifndef BRINDLE_FUZZ_FUZZ_SUPPORT_H
#define BRINDLE_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "tests/support/bson_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline std::string_view fuzz_bytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Sends what the target prints (the document printer's C printf) to /dev/null, fully
// buffered, so that a run costs no terminal output. Called once, from a static initialiser.
inline bool discard_standard_output() {
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return true;
}

#endif
