/*
 * Checks two ways a failure ends a process: an exception that escapes a child program's main, and
 * a fatal stop run in a death test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

#include "memory/nm_memory.h"

namespace {

// Runs the probe program and answers its exit status and what it wrote on standard error.
std::pair<int, std::string> run_probe() {
  // Order matters: standard error joins the pipe first, then standard output is dropped.
  std::string command = std::string(BRINDLE_ESCAPE_PROBE) + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int status = pclose(pipe);
  // -1 stands for a child that did not exit normally, such as one ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Failure, EscapedExceptionReportsOnStandardErrorAndExitsWithOne) {
  auto [status, output] = run_probe();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "Unhandled exception: Not possible for arrays.\n");
}

TEST(FailureDeathTest, FatalStopWritesItsTextAndExitsWithOne) {
  EXPECT_EXIT(nm_fatal_stop("ffi_prep_cif failed!"), testing::ExitedWithCode(1),
              "^ffi_prep_cif failed!\n$");
}

}  // namespace
