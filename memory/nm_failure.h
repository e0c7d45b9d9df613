// Failure forms of the memory model.
//
// Misuse of the memory model raises an NM_EXCEPTION carrying the system's own message. Three
// forms exist: a message of the raising operation ("Not possible for arrays."), a failed check
// ("Assertion violated.") and a call that needs an object and got none ("Feature call on void
// target."). An exception that nobody handles ends the process with a report on the standard
// error stream and exit status 1 (see nm_failure.cc). libffi refusals are not exceptions but a
// fatal run-time stop (nm_fatal_stop).
#ifndef BRINDLE_MEMORY_NM_FAILURE_H
#define BRINDLE_MEMORY_NM_FAILURE_H

#include <exception>
#include <string>

class NM_EXCEPTION : public std::exception {
 public:
  explicit NM_EXCEPTION(std::string message) : message_(std::move(message)) {}
  ~NM_EXCEPTION() override;
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A failed check: message "Assertion violated.".
class NM_CHECK_VIOLATION : public NM_EXCEPTION {
 public:
  NM_CHECK_VIOLATION();
};

// A call that needs an object and got none: message "Feature call on void target.".
class NM_VOID_TARGET : public NM_EXCEPTION {
 public:
  NM_VOID_TARGET();
};

[[noreturn]] void nm_check_failed();
[[noreturn]] void nm_void_target();
[[noreturn]] void nm_raise(std::string message);

// The check of a contract: throws NM_CHECK_VIOLATION when `condition` is false.
inline void nm_check(bool condition) {
  if (!condition) nm_check_failed();
}

// Throws NM_VOID_TARGET when `object` is null; answers it otherwise.
template <class T>
inline T* nm_attached(T* object) {
  if (object == nullptr) nm_void_target();
  return object;
}

// A fatal run-time stop: writes `text` and a newline on the standard error stream and ends the
// process with exit status 1. Used where libffi refuses a call interface or a closure.
[[noreturn]] void nm_fatal_stop(const char* text);

// Writes the report of an escaped exception on the standard error stream and ends the process
// with exit status 1. Installed as the terminate handler of every program that links the memory
// model; exposed for programs that want to route their own top-level catch through it.
[[noreturn]] void nm_report_unhandled_and_exit();

#endif
