// What a piece of code writes on the standard output and standard error descriptors. The
// system writes through the C library (printf, vfprintf on stderr), so the descriptors
// themselves are redirected to temporary files around the action and restored afterwards.
#ifndef BRINDLE_TESTS_SUPPORT_CAPTURED_OUTPUT_H
#define BRINDLE_TESTS_SUPPORT_CAPTURED_OUTPUT_H

#include <unistd.h>

#include <cstdio>
#include <string>

struct CAPTURED_OUTPUT {
  std::string out;  // written on descriptor 1
  std::string err;  // written on descriptor 2
};

namespace captured_output_detail {
inline std::string contents_of(FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}
}  // namespace captured_output_detail

template <class ACTION>
CAPTURED_OUTPUT captured_output(ACTION&& action) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(::fileno(out), 1);
  ::dup2(::fileno(err), 2);
  action();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  return CAPTURED_OUTPUT{captured_output_detail::contents_of(out),
                         captured_output_detail::contents_of(err)};
}

#endif
