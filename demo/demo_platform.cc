#include "demo/demo_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "memory/nm_failure.h"

namespace {
int argument_count_value = 0;
char** argument_values = nullptr;

// The last line read, kept until the next read.
std::string& last_line() {
  static std::string line;
  return line;
}
}  // namespace

void PROGRAM_ARGUMENTS::set_arguments(int count, char** values) {
  argument_count_value = count;
  argument_values = values;
}

int32_t PROGRAM_ARGUMENTS::argument_count() { return argument_count_value; }

std::string PROGRAM_ARGUMENTS::argument(int32_t i) {
  nm_check(i >= 0 && i < argument_count_value);
  return argument_values[i];
}

void PROGRAM_CONSOLE::start() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below fd are open by now, so open takes fd itself. Where /dev/null
    // cannot be opened the descriptor stays closed.
    open("/dev/null", O_RDWR);
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
}

void PROGRAM_CONSOLE::put_string(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void PROGRAM_CONSOLE::put_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool PROGRAM_CONSOLE::read_line() {
  // std::getline grows the string to the line's length. getline catches what is
  // thrown while it reads (a std::bad_alloc when the line outgrows the memory) and only sets
  // badbit, which would look like the end of the input; with badbit in the exception mask it
  // throws that exception on, and it escapes as every other failure does.
  std::cin.exceptions(std::ios::badbit);
  if (std::getline(std::cin, last_line())) return true;
  last_line().clear();
  return false;
}

const std::string& PROGRAM_CONSOLE::last_string() { return last_line(); }
