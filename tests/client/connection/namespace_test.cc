// The namespace check of writes: every rule's message, their order, and the length limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "tests/client/connection/connection_support.h"

namespace {

using connection_test::c_text;
using connection_test::text_at;

const char* const kStartsWithDot = "ns cannot start with a '.'.";
const char* const kDatabase = "Database name may not contain ' ', '$', '/', or '\\'";
const char* const kTwoDots = "Collection may not contain two consecutive '.'";
const char* const kDollar = "Collection may not contain '$'";
const char* const kEndsWithDot = "Collection may not end with '.'";

// "db." and then a collection part that makes the namespace `length` characters long.
std::string namespace_of_length(size_t length, const std::string& tail = "") {
  // "db." takes three characters and the tail its own, so the fill makes up the rest: length 200
  // with the tail "." gives 196 times 'c'. The length must be at least 3 plus the tail's size,
  // because the unsigned subtraction would wrap below zero.
  return "db." + std::string(length - 3 - tail.size(), 'c') + tail;
}

TEST(ConnectionNamespace, EachRuleInOrderWithItsMessage) {
  struct CASE {
    std::string ns;
    const char* message;  // null: the namespace passes
  };
  // Inputs that break two rules fix which one is reported. At 200 characters, a final '$' gives
  // the '$' message but a final '.' gives the length message, so the length check comes after the
  // character walk and before the check of the last dot. 128 and 129 are the two sides of the
  // limit.
  const std::vector<CASE> cases = {
      {"tutorial.people", nullptr},
      {"a.b", nullptr},
      {"db.c", nullptr},
      {"a.b.c", nullptr},
      {".people", kStartsWithDot},
      {"tutorial", kStartsWithDot},
      {"tutorial.", kStartsWithDot},
      {"tutorial..people", kStartsWithDot},
      {"", kStartsWithDot},
      {".", kStartsWithDot},
      {"tu$torial.people", kDatabase},
      {"tu torial.people", kDatabase},
      {"tu/torial.people", kDatabase},
      {"tu\\torial.people", kDatabase},
      {"t$.p$", kDatabase},  // the database part is walked first
      {"tutorial.peo..ple", kTwoDots},
      {"tutorial.peo$ple", kDollar},
      {"tutorial.a$..b", kDollar},  // the '$' is met before the double dot
      {"tutorial.people.", kEndsWithDot},
      {"a.b.", kEndsWithDot},
      {namespace_of_length(128), nullptr},
      {namespace_of_length(129), "Namespace too long; has 129 but must <= 128."},
      {namespace_of_length(200, "."), "Namespace too long; has 200 but must <= 128."},
      {namespace_of_length(200, "$"), kDollar},
      {namespace_of_length(100000), "Namespace too long; has 100000 but must <= 128."},
  };
  for (const CASE& c : cases) {
    // The trace is cut to 40 characters and the size, as the longest case would put 100000
    // characters into a failure report.
    SCOPED_TRACE(c.ns.size() > 40 ? c.ns.substr(0, 40) + "... (" + std::to_string(c.ns.size()) + ")"
                                  : c.ns);
    PD_MONGO conn = nm_new_struct<PD_MONGO>();
    conn.connection_struct_init();
    // The planted error shows both outcomes: a pass must leave all three values, a failure must
    // replace them.
    conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text("earlier"), 5);

    const int32_t result = conn.check_namespace(conn.as_class_pointer(), c_text(c.ns));

    if (c.message == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::io_failure);  // a pass leaves the error state
      EXPECT_EQ(conn.errno_code(), 5);
      EXPECT_EQ(text_at(conn.errstr()), "earlier");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(conn.err(), PC_MONGO_ERROR_T::namespace_invalid);
      // The planted 5 must be gone: a broken rule is no system error.
      EXPECT_EQ(conn.errno_code(), 0);
      EXPECT_EQ(text_at(conn.errstr()), c.message);
    }
  }
}

}  // namespace
