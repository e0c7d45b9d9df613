// For tests of the memory model's failures: the message of the NM_EXCEPTION that an action
// raises, or "no exception" when it raises none.
#ifndef BRINDLE_TESTS_MEMORY_FAILURE_MESSAGE_H
#define BRINDLE_TESTS_MEMORY_FAILURE_MESSAGE_H

#include <functional>
#include <string>

#include "memory/nm_failure.h"

inline std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const NM_EXCEPTION& e) {
    return e.message();
  }
  return "no exception";
}

#endif
