// BRINDLE_DEMO: the interactive program. It connects to a MongoDB server, lets the user add
// persons (a name and an age) to the collection "people" of the database "tutorial", prints
// every document of that collection and closes the connection.
//
// The program's root object: main creates one and runs `make`, which runs the whole dialogue.
#ifndef BRINDLE_DEMO_BRINDLE_DEMO_H
#define BRINDLE_DEMO_BRINDLE_DEMO_H

#include <cstdint>
#include <string>

#include "demo/demo_platform.h"
#include "memory/nm_utilities.h"

class PD_MONGO;

// It has no fields; the console it talks through is the process's (PROGRAM_CONSOLE).
class BRINDLE_DEMO : public PROGRAM_ARGUMENTS, public NM_UTILITIES {
 public:
  // The server: the host named by the first program argument, else the IPv4 loopback address;
  // the port is always 27017.
  static constexpr const char* DEFAULT_HOST = "127.0.0.1";
  static constexpr int32_t PORT = 27017;
  static constexpr const char* NAMESPACE = "tutorial.people";

  // Connects; when that fails, writes "Connecting failed (<err>): <errstr>\n" on the standard
  // error stream, releases the connection and returns. Otherwise runs add_people and
  // list_people and releases the connection. The process ends with status 0 in both cases.
  void make();

  // The add loop. While the answer to "Want to add a person to the database? [y|n] " is exactly
  // "y", reads a name and an age and inserts {_id: new object id, name, age} into NAMESPACE,
  // without a write concern: nothing is reported whether or not the insert succeeds. The end of
  // the input at any of the three prompts ends the loop as an empty line would; a person whose
  // name or age was not read is not inserted.
  void add_people(PD_MONGO& conn);

  // Writes "Database contents:\n", then every document of NAMESPACE through the document
  // printer, in the order the server returns them, and closes the cursor. When the walk stops
  // short of the end of the results, what was printed so far stays and listing_failure's line
  // follows on the standard error stream; the process still ends with status 0, as after a
  // failed connection.
  void list_people(PD_MONGO& conn);

  // The line that reports a walk that ended in a failure, or the empty text when it ended at
  // the end of the results. "Listing failed (<code>): <text>\n": the connection's err and
  // errstr when the connection recorded an error (a socket failure, the server closing, a
  // refused reply: io_failure); otherwise the cursor's err (`cursor_err`: awaiting_data,
  // query_failed, reply_malformed) and the server's text in lasterrstr (empty unless a
  // failure reply carried one).
  static std::string listing_failure(PD_MONGO& conn, int32_t cursor_err);

  // The age of an answer line: the C conversion of its leading decimal digits (strtol in base
  // 10: leading white space and one sign are taken, the first other character ends the
  // number), clamped to the 32-bit range. "42" and " 42" give 42, "12abc" 12, "abc" and the
  // empty line 0, "99999999999" 2147483647 and "-99999999999" -2147483648.
  static int32_t age_from_line(const std::string& line);
};

#endif
