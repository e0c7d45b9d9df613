// brindle_demo [host]: the console dialogue over the wire client (see brindle_demo.h).
//
// An exception that escapes (a misuse of the memory model, or no memory for a C string) ends
// the process through the memory model's terminate handler: "Unhandled exception: <message>"
// on the standard error stream and exit status 1. The client library's fatal path ends it with
// its own status.
#include "demo/brindle_demo.h"

int main(int argc, char** argv) {
  // Before anything is opened or written: the standard descriptors, and stdout unbuffered, so
  // that the prompts (written without a newline) and the document printer's printf, which
  // share it, appear at once, in program order.
  PROGRAM_CONSOLE::start();
  PROGRAM_ARGUMENTS::set_arguments(argc, argv);
  BRINDLE_DEMO demo;
  demo.make();
  return 0;
}
