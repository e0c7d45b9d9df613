// C global cells: the system's form of the C library's global and function-static variables
// that have an initial value.
//
// A cell (NM_STATIC) holds one variable's value in `item`. It is created with the variable's
// initial value by the first use of the variable's accessor and then lives, as the same object,
// until the process ends; it is never reset or released.
//
// Two forms exist:
//   NM_STATIC<int32_t>   an integer cell; `item` is the 32-bit value, 0 until initialised.
//   NM_STATIC<T>         a reference cell over a memory-model object type T (an array, a
//                        pointer, an NM_ROUTINE ...); `item` references a T or is null.
//
// An accessor is declared in a unit class in one line:
//
//   NM_CELL(int32_t, initial_buffer_size, [](NM_STATIC<int32_t>& cell) { cell.item = 128; })
//   NM_CELL(NM_INTEGER_8_ARRAY, hex_digits, [](auto& cell) { cell.put(make_digits()); })
//
// which defines a static member function `initial_buffer_size()` answering an NM_CELL_REF to
// the cell (use it as `initial_buffer_size()->item`). The bookkeeping behind it (NM_ONCE) has
// three states: not started, being made, made. The first call creates the cell, publishes it
// and runs the initialiser on it; a call made while that initialiser runs (re-entry from the
// same thread) answers what is published so far: a null reference before the cell exists, the
// cell (with whatever has been stored in it) afterwards. An exception escaping the first run is
// kept, and that call and every later one raise it again; the variable never becomes usable.
// Only the state of that one variable is affected.
#ifndef BRINDLE_MEMORY_NM_STATIC_H
#define BRINDLE_MEMORY_NM_STATIC_H

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "nm_failure.h"

// A reference cell over objects of type T.
template <class T>
class NM_STATIC {
 public:
  std::shared_ptr<T> item;  // the variable's value: a reference to a T, or null

  // item := a copy of v (memory-model objects are values: later changes to v do not reach the
  // cell). An array is duplicated; pass an rvalue to move a freshly made object in instead.
  void put(const T& v) { item = std::make_shared<T>(v); }
  void put(T&& v) { item = std::make_shared<T>(std::move(v)); }
  // item := the reference v (shared with its other holders), or null.
  void put(std::shared_ptr<T> v) { item = std::move(v); }
  // item := a reference to an object that someone else keeps alive for the run (a cached C
  // string literal, another cell's object); the cell does not own it.
  void put_reference(T& v) { item = std::shared_ptr<T>(std::shared_ptr<T>(), &v); }

  // The referenced object. A null item raises "Feature call on void target.".
  T& value() const { return *nm_attached(item.get()); }
};

// An integer cell.
template <>
class NM_STATIC<int32_t> {
 public:
  int32_t item = 0;  // the variable's value

  void put(int32_t v) { item = v; }
};

// The first-use bookkeeping of one process-wide value of type V, created by the default
// creation of V and then initialised in place. Constant-initialised (declare it `static
// constinit`), so it has no guard of its own and is usable from any initialiser, also during
// start-up and exit. Nothing it makes is ever destroyed.
template <class V>
class NM_ONCE {
 public:
  enum STATE : uint8_t { NOT_STARTED, BEING_MADE, MADE, FAILED };

  constexpr NM_ONCE() = default;
  NM_ONCE(const NM_ONCE&) = delete;
  NM_ONCE& operator=(const NM_ONCE&) = delete;

  // The value, made on the first call by creating a V, publishing it and running init(V&) on
  // it. During that first run (re-entry) it answers what is published so far: null before the
  // V exists. An exception escaping init (or the creation) is kept and raised by this and
  // every later call.
  template <class INIT>
  V* get(INIT&& init) {
    if (state_ == MADE) [[likely]]
      return value_;
    return get_slow(std::forward<INIT>(init));
  }

  STATE state() const { return state_; }
  // The value published so far, without making it: null when not started.
  V* published() const { return value_; }

 private:
  template <class INIT>
  V* get_slow(INIT&& init) {
    switch (state_) {
      case MADE:
      case BEING_MADE:
        return value_;
      case FAILED:
        std::rethrow_exception(*failure_);
      case NOT_STARTED:
        break;
    }
    state_ = BEING_MADE;
    try {
      value_ = new V();
      init(*value_);
    } catch (...) {
      // Kept for the run, as the value would have been.
      failure_ = new std::exception_ptr(std::current_exception());
      state_ = FAILED;
      throw;
    }
    state_ = MADE;
    return value_;
  }

  STATE state_ = NOT_STARTED;
  V* value_ = nullptr;                     // never destroyed
  std::exception_ptr* failure_ = nullptr;  // the failure of the first run; never destroyed
};

// What an accessor answers: the cell, or null on a re-entry before the cell exists. Feature
// calls through a null reference raise "Feature call on void target.".
template <class T>
class NM_CELL_REF {
 public:
  explicit NM_CELL_REF(NM_STATIC<T>* cell) : cell_(cell) {}

  NM_STATIC<T>* operator->() const { return nm_attached(cell_); }
  NM_STATIC<T>& operator*() const { return *nm_attached(cell_); }
  bool is_null() const { return cell_ == nullptr; }
  NM_STATIC<T>* get() const { return cell_; }
  bool operator==(const NM_CELL_REF& other) const = default;

 private:
  NM_STATIC<T>* cell_;
};

// The bookkeeping of one variable's cell.
template <class T>
class NM_CELL_ACCESSOR {
 public:
  using CELL = NM_STATIC<T>;

  constexpr NM_CELL_ACCESSOR() = default;

  // The cell, created on first use and initialised by init(CELL&).
  template <class INIT>
  NM_CELL_REF<T> operator()(INIT&& init) {
    return NM_CELL_REF<T>(once_.get(std::forward<INIT>(init)));
  }
  // True once the first use has created the cell.
  bool is_created() const { return once_.published() != nullptr; }

 private:
  NM_ONCE<CELL> once_;
};

// Declares the accessor NAME() of a cell of form TYPE, initialised by the callable given as the
// remaining argument (called with the fresh cell). For use inside a class body.
#define NM_CELL(TYPE, NAME, ...)                            \
  static NM_CELL_REF<TYPE> NAME() {                         \
    static constinit NM_CELL_ACCESSOR<TYPE> NAME##_accessor; \
    return NAME##_accessor(__VA_ARGS__);                    \
  }

#endif
