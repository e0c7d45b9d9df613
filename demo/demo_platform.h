// What the demo program takes from its platform: the program's arguments and the console (the
// standard input, output and error streams).
#ifndef BRINDLE_DEMO_DEMO_PLATFORM_H
#define BRINDLE_DEMO_DEMO_PLATFORM_H

#include <cstdint>
#include <string>
#include <string_view>

// The arguments the program was started with. main hands them over once, before the program's
// root object runs; they are kept for the run.
class PROGRAM_ARGUMENTS {
 public:
  static void set_arguments(int count, char** values);

  // The C argument count, the program name included.
  static int32_t argument_count();
  // Argument `i` (0 is the program name). REQUIRES: 0 <= i < argument_count().
  static std::string argument(int32_t i);
};

// The console, one for the process. Standard output is written through the C library's
// stdout, the stream the document printer's printf writes to, so both come out in program
// order; `start` makes that stream unbuffered, so a prompt is on the terminal before the
// program waits for the answer.
class PROGRAM_CONSOLE {
 public:
  // Prepares the console; main runs it first, before anything is opened, read or written.
  //  - Opens /dev/null over each of the descriptors 0, 1 and 2 that is closed, so that the
  //    next descriptor the process opens (the connection's socket) is never taken for a
  //    standard stream: a closed input then reads as the end of the input, and what goes to a
  //    closed output or error stream is lost.
  //  - Makes stdout unbuffered.
  //  - Gives std::cin a buffer of its own over descriptor 0 (the C++ streams no longer synchronised
  //    with stdio, which nothing here mixes: all output goes through stdio, all input through
  //    std::cin) and unties it from std::cout, so that a line is taken from that buffer at
  //    once instead of character by character through the C stream. A read returns what the
  //    descriptor has, so a line typed on a terminal is answered as it comes.
  static void start();

  // Writes `text` on the standard output stream, as it is (no newline added).
  static void put_string(std::string_view text);
  // Writes `text` on the standard error stream in one write.
  static void put_error(std::string_view text);

  // Reads one line of any length from the standard input stream, without its "\n" (a "\r"
  // before it stays part of the line), and keeps it as last_string. A last line without "\n"
  // counts as a line. At the end of the input, when no character is left, answers false and
  // last_string is the empty text, so a caller that ignores the result sees an empty line.
  // A failure while reading (no memory for a long line: std::bad_alloc) is not the end of the
  // input: its exception escapes.
  static bool read_line();
  static const std::string& last_string();
};

#endif
