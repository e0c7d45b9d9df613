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
//   NM_CELL(int32_t, initial_buffer_size, [] { return 128; })
//   NM_CELL(NM_INTEGER_8_ARRAY, hex_digits, [] { return make_digits(); })
//   NM_CELL(NM_INTEGER_8_ARRAY, decimal_key_table, [] { return make_table(); },
//           [](NM_INTEGER_8_ARRAY& table) { fill(table); })
//
// which defines a static member function `initial_buffer_size()` answering an NM_CELL_REF to
// the cell (use it as `initial_buffer_size()->item`). The bookkeeping behind it (NM_ONCE) has
// four states: not started, being made, made, failed. The first call computes the initial value,
// makes the cell with it and publishes the cell; a table cell is published as soon as the table
// is stored in it, and the table is filled after. A call made meanwhile (re-entry from the same
// thread) answers what is published so far: a null reference before the cell exists, the cell
// afterwards. An exception escaping the first run is kept (failed), and that call and every
// later one raise it again; the variable never becomes usable. Only the state of that one
// variable is affected.
#ifndef BRINDLE_MEMORY_NM_STATIC_H
#define BRINDLE_MEMORY_NM_STATIC_H

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "memory/nm_failure.h"

// A reference to an object that someone else keeps alive for the run: shared like any other
// reference, never destroyed through it.
template <class T>
std::shared_ptr<T> nm_unowned(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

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
  void put_reference(T& v) { item = nm_unowned(v); }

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

// The first-use bookkeeping of one process-wide value of type V. Constant-initialised (declare
// it `static constinit`), so it has no guard of its own and is usable from any initialiser, also
// during start-up and exit. Nothing it makes is ever destroyed.
template <class V>
class NM_ONCE {
 public:
  enum STATE : uint8_t { NOT_STARTED, BEING_MADE, MADE, FAILED };

  constexpr NM_ONCE() = default;
  NM_ONCE(const NM_ONCE&) = delete;
  NM_ONCE& operator=(const NM_ONCE&) = delete;

  // The value. The first call runs make(), which answers a new V (owned from then on by this
  // bookkeeping), publishes it, then runs complete(V&) on it. A call made during that first run
  // (re-entry) answers what is published so far: null while make() runs, the V while complete()
  // runs. An exception escaping make() or complete() is kept and raised by this and every later
  // call.
  template <class MAKE, class COMPLETE>
  V* get(MAKE&& make, COMPLETE&& complete) {
    if (state_ == MADE) [[likely]]
      return value_;
    return get_slow(make, complete);
  }
  template <class MAKE>
  V* get(MAKE&& make) {
    return get(make, [](V&) {});
  }

  STATE state() const { return state_; }

 private:
  template <class MAKE, class COMPLETE>
  V* get_slow(MAKE& make, COMPLETE& complete) {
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
      value_ = make();
      complete(*value_);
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

  // The cell. On first use: initial() computes the initial value (re-entry meanwhile answers
  // null), a new cell is made and the value put in it, and the cell is published.
  template <class INITIAL>
  NM_CELL_REF<T> operator()(INITIAL&& initial) {
    return NM_CELL_REF<T>(once_.get([&] { return made_with(initial()); }));
  }
  // The cell of a table: make() answers the table object, which is put in a new cell that is
  // published at once; fill(T&) then fills the table (re-entry meanwhile answers the cell).
  template <class MAKE, class FILL>
  NM_CELL_REF<T> operator()(MAKE&& make, FILL&& fill) {
    return NM_CELL_REF<T>(
        once_.get([&] { return made_with(make()); }, [&](CELL& cell) { fill(cell.value()); }));
  }

 private:
  template <class VALUE>
  static CELL* made_with(VALUE&& value) {
    auto cell = std::make_unique<CELL>();
    cell->put(std::forward<VALUE>(value));
    return cell.release();
  }

  NM_ONCE<CELL> once_;
};

// Declares, inside a class body, the accessor NAME() of a cell of form TYPE. The remaining
// arguments are those of NM_CELL_ACCESSOR: a callable answering the initial value, or for a
// table a callable making it and one filling it.
#define NM_CELL(TYPE, NAME, ...)                             \
  static NM_CELL_REF<TYPE> NAME() {                          \
    static constinit NM_CELL_ACCESSOR<TYPE> NAME##_accessor; \
    return NAME##_accessor(__VA_ARGS__);                     \
  }

#endif
