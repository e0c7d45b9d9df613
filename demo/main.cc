// brindle_demo [host]: the console dialogue over the wire client (see brindle_demo.h).
//
// An exception that escapes (a misuse of the memory model, or no memory for a C string) ends
// the process through the memory model's terminate handler: "Unhandled exception: <message>"
// on the standard error stream and exit status 1. The client library's fatal path ends it with
// its own status.
#include <cstdio>

#include "demo/brindle_demo.h"

int main(int argc, char** argv) {
  PROGRAM_CONSOLE::cover_closed_descriptors();
  // Unbuffered, before anything is written: the prompts (written without a newline) and the
  // document printer's printf share this stream and appear at once, in program order.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  PROGRAM_ARGUMENTS::set_arguments(argc, argv);
  BRINDLE_DEMO demo;
  demo.make();
  return 0;
}
