#include "memory/nm_failure.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

NM_EXCEPTION::~NM_EXCEPTION() = default;

NM_CHECK_VIOLATION::NM_CHECK_VIOLATION() : NM_EXCEPTION("Assertion violated.") {}

NM_VOID_TARGET::NM_VOID_TARGET() : NM_EXCEPTION("Feature call on void target.") {}

void nm_check_failed() { throw NM_CHECK_VIOLATION(); }

void nm_void_target() { throw NM_VOID_TARGET(); }

void nm_raise(std::string message) { throw NM_EXCEPTION(std::move(message)); }

void nm_fatal_stop(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  std::_Exit(1);
}

void nm_report_unhandled_and_exit() {
  const char* message = "unknown exception";
  std::string holder;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      holder = e.what();
      message = holder.c_str();
    } catch (...) {
    }
  } else {
    message = "terminate called without an active exception";
  }
  std::fprintf(stderr, "Unhandled exception: %s\n", message);
  std::fflush(stderr);
  std::_Exit(1);
}

// Every program that links the memory model gets the handler before main runs. The linker is
// told to keep this object (see memory/CMakeLists.txt), so the handler is there even in a program
// that never names anything of this file.
extern "C" int nm_unhandled_exception_guard;
int nm_unhandled_exception_guard = [] {
  std::set_terminate(nm_report_unhandled_and_exit);
  return 1;
}();
