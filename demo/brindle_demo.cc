#include "demo/brindle_demo.h"

#include <cstdlib>
#include <limits>

#include "bson/pd_bson.h"
#include "client/p_src_env_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_write_concern.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class_pointer.h"

void BRINDLE_DEMO::make() {
  const std::string host = argument_count() >= 2 ? argument(1) : std::string(DEFAULT_HOST);
  PD_MONGO conn = nm_new_struct<PD_MONGO>();
  P_SRC_ENV_STATIC().start_network();
  if (conn.open_connection(new_c_string(host), PORT) != 0) {
    PROGRAM_CONSOLE::put_error("Connecting failed (" + std::to_string(conn.err()) +
                               "): " + string_from_c_pointer(conn.errstr()) + "\n");
    // The process ends right after. The release frees the host record the connection keeps
    // after a failed open (and closes the socket a failed master check leaves open), so that
    // the run ends without a leak; nothing of it can be seen.
    conn.release_connection();
    return;
  }
  add_people(conn);
  list_people(conn);
  conn.release_connection();
}

void BRINDLE_DEMO::add_people(PD_MONGO& conn) {
  // No write concern: the inserts are not acknowledged, and their results are not looked at.
  const auto write_concern = nm_null<NM_CLASS_POINTER<PD_MONGO_WRITE_CONCERN>>();
  for (;;) {
    PROGRAM_CONSOLE::put_string("Want to add a person to the database? [y|n] ");
    // The whole line must be "y": "Y", "yes", " y", "y " and "y\r" leave the loop, and so does
    // the end of the input (read_line leaves an empty line then).
    if (!PROGRAM_CONSOLE::read_line() || PROGRAM_CONSOLE::last_string() != "y") return;
    PROGRAM_CONSOLE::put_string("Name: ");
    if (!PROGRAM_CONSOLE::read_line()) return;
    // The name's C string is made from the line at once: it is the one copy the name needs.
    const NM_INTEGER_8_ARRAY name = new_c_string(PROGRAM_CONSOLE::last_string());
    PROGRAM_CONSOLE::put_string("Age: ");
    if (!PROGRAM_CONSOLE::read_line()) return;
    const int32_t age = age_from_line(PROGRAM_CONSOLE::last_string());

    // A name that is not UTF-8 leaves the document unfinished, and one larger than the
    // server's limit too large: the insert refuses both without a word and the loop goes on.
    // The keys and the namespace are fixed texts: C string literals, made once for the run
    // (the library only reads them).
    PD_BSON doc = nm_new_struct<PD_BSON>();
    doc.start_document();
    doc.append_new_object_id(NM_KEPT_LITERAL("_id"));
    doc.append_string_element(NM_KEPT_LITERAL("name"), name);
    doc.append_int32_element(NM_KEPT_LITERAL("age"), age);
    doc.finish_document();
    conn.insert_document(NM_KEPT_LITERAL(NAMESPACE), doc.as_class_pointer(), write_concern);
    doc.release_document();
  }
}

void BRINDLE_DEMO::list_people(PD_MONGO& conn) {
  PROGRAM_CONSOLE::put_string("Database contents:\n");
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  // No query, field selector, limit or skip: every document, in batches the server chooses.
  cursor.cursor_struct_init(conn.as_class_pointer(), NM_KEPT_LITERAL(NAMESPACE));
  while (cursor.advance() == 0) cursor.current2().print_document();
  // The query clears the connection's error state, so at the end of the results both states
  // are clear; anything else means the walk stopped short. The state is read before the close,
  // whose kill-cursors message could leave an error of its own.
  const std::string failure = listing_failure(conn, cursor.err());
  cursor.close_cursor();
  if (!failure.empty()) PROGRAM_CONSOLE::put_error(failure);
}

std::string BRINDLE_DEMO::listing_failure(PD_MONGO& conn, int32_t cursor_err) {
  if (conn.err() != PC_MONGO_ERROR_T::no_error) {
    return "Listing failed (" + std::to_string(conn.err()) +
           "): " + string_from_c_pointer(conn.errstr()) + "\n";
  }
  if (cursor_err != PC_MONGO_CURSOR_ERROR_T::no_more_documents) {
    // The server's own text, when it sent one with a failure reply; empty otherwise.
    return "Listing failed (" + std::to_string(cursor_err) +
           "): " + string_from_c_pointer(conn.lasterrstr()) + "\n";
  }
  return std::string();
}

int32_t BRINDLE_DEMO::age_from_line(const std::string& line) {
  // strtoll, so that the clamp below is the same whatever the width of long; on i386 (32-bit
  // long) this is exactly strtol's result. The text ends at the line's first NUL, if any.
  const long long value = std::strtoll(line.c_str(), nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
