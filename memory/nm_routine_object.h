// Routine objects: how the system calls a routine of its own with the C arguments of a
// function-pointer call (argument tuples, nm_tuple.h).
//
// A routine object (NM_ROUTINE_OBJECT) is a procedure, a function with a declared result type
// or a boolean query; it has an operand tuple type, makes a fresh operand tuple, is called with
// one and keeps a function's last result. One is declared from any C++ callable:
//
//   auto object = nm_routine_object<NM_VOID_POINTER(uint32_t)>([](uint32_t size) {
//     return nm_from_pointer_and_count<NM_VOID_POINTER>(malloc(size), size);
//   });
//
// and a variadic routine object (a C function with "..." in its signature, such as printf),
// whose single operand is the tuple of its declared fixed arguments, from a callable that
// receives the whole argument tuple (fixed, then variadic):
//
//   auto printer = nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>(
//       [](const NM_TUPLE& arguments) { ... });
#ifndef BRINDLE_MEMORY_NM_ROUTINE_OBJECT_H
#define BRINDLE_MEMORY_NM_ROUTINE_OBJECT_H

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"
#include "memory/nm_tuple.h"
#include "memory/nm_type.h"

enum class NM_ROUTINE_KIND : uint8_t {
  PROCEDURE,  // no result
  FUNCTION,   // a result of its declared result type
  QUERY,      // a boolean result
};

class NM_ROUTINE_OBJECT;

namespace nm_routine_detail {

// The direct entry of a routine object declared of the C++ signature S: runs the routine on the
// C++ values themselves (no operand tuple), keeps its result as a call with a tuple does, and
// writes into `answer` (when not null) the address and extent of a pointer result, or a basic
// result's value. KEY's address stands for the signature.
template <class S>
struct DIRECT;
template <class R, class... A>
struct DIRECT<R(A...)> {
  using RESULT_TYPE = R;
  using ENTRY = void (*)(NM_ROUTINE_OBJECT& routine, void* answer, A... values);
  static constexpr char KEY = 0;
};

}  // namespace nm_routine_detail

class NM_ROUTINE_OBJECT {
 public:
  virtual ~NM_ROUTINE_OBJECT();
  NM_ROUTINE_OBJECT(const NM_ROUTINE_OBJECT&) = delete;
  NM_ROUTINE_OBJECT& operator=(const NM_ROUTINE_OBJECT&) = delete;

  NM_ROUTINE_KIND kind() const { return kind_; }
  // The declared types of the open operands, in order.
  const NM_TUPLE_TYPE& operand_type() const { return *operands_; }
  // The declared result type of a function (BOOLEAN for a query); null for a procedure.
  const NM_TYPE* result_type() const { return result_; }
  // For a variadic routine object (its single operand is a tuple type): the tuple type of its
  // declared fixed arguments. Null for any other routine.
  const NM_TUPLE_TYPE* variadic_fixed_type() const { return fixed_; }

  // A fresh operand tuple, every item at its default.
  std::unique_ptr<NM_TUPLE> new_operands() const { return NM_TUPLE::make(*operands_); }

  // The argument tuple type that a call passes to the routine unchanged, without the
  // conformance walk: the operand tuple type itself, for a routine that is not variadic; null
  // for a variadic routine, whose arguments are always wrapped.
  const NM_TUPLE_TYPE* exact_argument_type() const { return exact_; }
  // True for a function whose declared result type is a pointer class (any element type).
  bool answers_pointer() const { return answers_pointer_; }
  // True for a function whose declared result type is INTEGER_32.
  bool answers_integer_32() const { return answers_integer_32_; }

  // The direct entry (nm_routine_detail::DIRECT) of a routine object declared from a C++
  // callable of exactly the signature S and not variadic; null for any other routine.
  template <class S>
  typename nm_routine_detail::DIRECT<S>::ENTRY direct_entry() const {
    return has_direct_entry<S>() ? known_direct_entry<S>() : nullptr;
  }
  template <class S>
  bool has_direct_entry() const {
    return direct_key_ == &nm_routine_detail::DIRECT<S>::KEY;
  }
  // The direct entry for S. REQUIRES: has_direct_entry<S>() (the key and the entry are set
  // together, so the entry is never null then).
  template <class S>
  typename nm_routine_detail::DIRECT<S>::ENTRY known_direct_entry() const {
    auto entry = reinterpret_cast<typename nm_routine_detail::DIRECT<S>::ENTRY>(direct_entry_);
    if (entry == nullptr) __builtin_unreachable();
    return entry;
  }

  // Runs the routine on `operands`, an operand tuple (items conforming to operand_type). An
  // operand of the wrong kind or class fails a check; a null operand where the routine takes an
  // object raises "Feature call on void target.".
  virtual void call(const NM_TUPLE& operands) = 0;

  // The last result of a function or query: the address of a basic value (of the kind of
  // result_type; 0 before the first call), or the object of a reference result (null before
  // the first call, or when the function answered null).
  virtual const void* result_address() const { return nullptr; }
  virtual NM_ANY* result_object() const { return nullptr; }
  // The last result as a pointer object, when it is one; null otherwise.
  virtual const NM_POINTER_BASE* result_pointer() const { return nullptr; }

  // call(operands), then the address and extent of the pointer result into `answer` (null of
  // unknown extent when the function answered no pointer object). One dispatch for the
  // pointer-result call of a function pointer.
  virtual void call_for_pointer(const NM_TUPLE& operands, NM_POINTER_BASE& answer);
  // call(operands), then the INTEGER_32 result (0 when the result is of another type).
  virtual int32_t call_for_integer_32(const NM_TUPLE& operands);

 protected:
  NM_ROUTINE_OBJECT(NM_ROUTINE_KIND kind, const NM_TUPLE_TYPE& operands, const NM_TYPE* result);

  // answer := the address and extent of `result`, or null of unknown extent for no result.
  static void answer_with(const NM_POINTER_BASE* result, NM_POINTER_BASE& answer) {
    answer.c_pointer = result != nullptr ? result->c_pointer : nullptr;
    answer.byte_count = result != nullptr ? result->byte_count : NM_POINTER_BASE::UNKNOWN_EXTENT;
  }
  // Makes `entry` the direct entry for the signature whose DIRECT key is at `key`.
  void set_direct_entry(const char* key, void (*entry)()) {
    direct_key_ = key;
    direct_entry_ = entry;
  }

 private:
  NM_ROUTINE_KIND kind_;
  const NM_TUPLE_TYPE* operands_;
  const NM_TYPE* result_;
  const NM_TUPLE_TYPE* fixed_;  // the declared fixed arguments of a variadic function, or null
  const NM_TUPLE_TYPE* exact_;  // see exact_argument_type
  bool answers_pointer_;
  bool answers_integer_32_;
  const char* direct_key_ = nullptr;  // see direct_entry
  void (*direct_entry_)() = nullptr;
};

namespace nm_routine_detail {

// A dynamic_cast that refuses objects of another class (null stays null). An object of
// exactly class T, the common case, is recognised without the cast.
template <class T>
[[gnu::noinline]] T* checked_dynamic_cast(NM_ANY* object) {
  T* typed = dynamic_cast<T*>(object);
  nm_check(typed != nullptr);
  return typed;
}
template <class T>
inline T* checked_cast(NM_ANY* object) {
  if (object == nullptr) return nullptr;
  if (typeid(*object) == typeid(T)) [[likely]]
    return static_cast<T*>(object);
  return checked_dynamic_cast<T>(object);
}

// How a C++ parameter of type P is declared and read from an operand tuple. KNOWN: the tuple is
// of the routine's operand tuple type, so the item kinds need no check (the objects' classes
// still do).
template <class P>
struct OPERAND {
  using D = std::remove_cvref_t<P>;
  using T = nm_item_type_t<P>;
  static const NM_TYPE& type() { return nm_type<T>(); }
  template <bool KNOWN>
  static NM_ANY* object(const NM_TUPLE& operands, int32_t i) {
    return KNOWN ? operands.known_reference(i) : operands.reference(i);
  }
  template <bool KNOWN>
  static decltype(auto) read(const NM_TUPLE& operands, int32_t i) {
    if constexpr (std::is_pointer_v<D> && std::is_base_of_v<NM_ANY, T>) {
      return checked_cast<T>(object<KNOWN>(operands, i));
    } else if constexpr (std::is_base_of_v<NM_ANY, D>) {
      return static_cast<D&>(*nm_attached(checked_cast<D>(object<KNOWN>(operands, i))));
    } else {
      static_assert(nm_is_basic_item<D>, "an operand is a basic value or a memory-model object");
      return KNOWN ? operands.known_value<D>(i) : operands.value<D>(i);
    }
  }
};

// The kept last result of a function answering R.
template <class R>
struct RESULT {
  static constexpr NM_ROUTINE_KIND KIND = NM_ROUTINE_KIND::FUNCTION;
  static const NM_TYPE* type() { return &nm_type<R>(); }
  R value{};
  void keep(R v) { value = v; }
  const void* address() const { return &value; }
  NM_ANY* object() const { return nullptr; }
  const NM_POINTER_BASE* pointer() const { return nullptr; }
};
template <>
struct RESULT<void> {
  static constexpr NM_ROUTINE_KIND KIND = NM_ROUTINE_KIND::PROCEDURE;
  static const NM_TYPE* type() { return nullptr; }
  const void* address() const { return nullptr; }
  NM_ANY* object() const { return nullptr; }
  const NM_POINTER_BASE* pointer() const { return nullptr; }
};
template <>
struct RESULT<bool> {
  static constexpr NM_ROUTINE_KIND KIND = NM_ROUTINE_KIND::QUERY;
  static const NM_TYPE* type() { return &nm_type<bool>(); }
  bool value = false;
  void keep(bool v) { value = v; }
  const void* address() const { return &value; }
  NM_ANY* object() const { return nullptr; }
  const NM_POINTER_BASE* pointer() const { return nullptr; }
};
// An object result by value (a pointer object, a structure object): kept in the routine object.
template <class R>
requires std::is_base_of_v<NM_ANY, R>
struct RESULT<R> {
  static constexpr NM_ROUTINE_KIND KIND = NM_ROUTINE_KIND::FUNCTION;
  static const NM_TYPE* type() { return &nm_type<R>(); }
  std::optional<R> value;
  void keep(R&& v) { value.emplace(std::move(v)); }
  const void* address() const { return nullptr; }
  NM_ANY* object() const { return value ? const_cast<R*>(&*value) : nullptr; }
  const NM_POINTER_BASE* pointer() const {
    if constexpr (std::is_base_of_v<NM_POINTER_BASE, R>) {
      return value ? &*value : nullptr;
    } else {
      return nullptr;
    }
  }
};
// An object result that may be null.
template <class T>
struct RESULT<std::unique_ptr<T>> {
  static constexpr NM_ROUTINE_KIND KIND = NM_ROUTINE_KIND::FUNCTION;
  static const NM_TYPE* type() { return &nm_type<T>(); }
  std::unique_ptr<T> value;
  void keep(std::unique_ptr<T>&& v) { value = std::move(v); }
  const void* address() const { return nullptr; }
  NM_ANY* object() const { return value.get(); }
  const NM_POINTER_BASE* pointer() const {
    if constexpr (std::is_base_of_v<NM_POINTER_BASE, T>) {
      return value.get();
    } else {
      return nullptr;
    }
  }
};

template <class SIGNATURE, class F, bool VARIADIC>
class OBJECT;

template <class R, class... A, class F, bool VARIADIC>
class OBJECT<R(A...), F, VARIADIC> final : public NM_ROUTINE_OBJECT {
 public:
  explicit OBJECT(F f)
      : NM_ROUTINE_OBJECT(RESULT<R>::KIND, operand_type_of(), RESULT<R>::type()), f_(std::move(f)) {
    if constexpr (!VARIADIC) {
      set_direct_entry(&DIRECT<R(A...)>::KEY, reinterpret_cast<void (*)()>(&direct));
    }
  }

  void call(const NM_TUPLE& operands) override {
    if constexpr (VARIADIC) {
      const NM_TUPLE& arguments = *nm_attached(checked_cast<NM_TUPLE>(operands.reference(1)));
      run([&] { return f_(arguments); });
    } else if (&operands.tuple_type() == &operand_type()) {
      run_with<true>(operands, std::index_sequence_for<A...>{});
    } else {
      run_with<false>(operands, std::index_sequence_for<A...>{});
    }
  }
  const void* result_address() const override { return result_.address(); }
  NM_ANY* result_object() const override { return result_.object(); }
  const NM_POINTER_BASE* result_pointer() const override { return result_.pointer(); }
  void call_for_pointer(const NM_TUPLE& operands, NM_POINTER_BASE& answer) override {
    call(operands);
    answer_with(result_.pointer(), answer);
  }
  int32_t call_for_integer_32(const NM_TUPLE& operands) override {
    call(operands);
    if constexpr (std::is_same_v<R, int32_t>) {
      return result_.value;
    } else {
      return 0;
    }
  }

 private:
  static const NM_TUPLE_TYPE& operand_type_of() {
    if constexpr (VARIADIC) {
      static const NM_TUPLE_TYPE& fixed =
          NM_TUPLE_TYPE::of(std::array<const NM_TYPE*, sizeof...(A)>{&OPERAND<A>::type()...});
      static const NM_TUPLE_TYPE& type =
          NM_TUPLE_TYPE::of(std::array<const NM_TYPE*, 1>{&fixed.type()});
      return type;
    } else {
      static const NM_TUPLE_TYPE& type =
          NM_TUPLE_TYPE::of(std::array<const NM_TYPE*, sizeof...(A)>{&OPERAND<A>::type()...});
      return type;
    }
  }
  // The direct entry for R(A...).
  static void direct(NM_ROUTINE_OBJECT& routine, void* answer, A... values) {
    auto& self = static_cast<OBJECT&>(routine);
    self.run([&] { return self.f_(std::forward<A>(values)...); });
    if constexpr (std::is_void_v<R>) {
    } else if constexpr (nm_is_basic_item<R> || std::is_same_v<R, bool>) {
      if (answer != nullptr) std::memcpy(answer, &self.result_.value, sizeof(R));
    } else {
      if (answer != nullptr)
        answer_with(self.result_.pointer(), *static_cast<NM_POINTER_BASE*>(answer));
    }
  }
  template <bool KNOWN, size_t... I>
  void run_with(const NM_TUPLE& operands, std::index_sequence<I...>) {
    run([&] {
      return f_(OPERAND<A>::template read<KNOWN>(operands, static_cast<int32_t>(I + 1))...);
    });
  }
  template <class INVOKE>
  void run(INVOKE&& invoke) {
    if constexpr (std::is_void_v<R>) {
      invoke();
    } else {
      result_.keep(invoke());
    }
  }

  F f_;
  RESULT<R> result_;
};

}  // namespace nm_routine_detail

// A routine object over the callable `f` with the C++ signature SIGNATURE (R(A...)): operands of
// the types A (basic values, memory-model objects taken by reference or by pointer, null
// allowed for a pointer), result R (void: a procedure; bool: a query; a basic type, an object
// class, or std::unique_ptr to an object class for a result that may be null).
template <class SIGNATURE, class F>
std::shared_ptr<NM_ROUTINE_OBJECT> nm_routine_object(F f) {
  return std::make_shared<nm_routine_detail::OBJECT<SIGNATURE, std::decay_t<F>, false>>(
      std::move(f));
}

// A variadic routine object, the form of a C function with "..." in its signature: SIGNATURE
// gives its result and its declared fixed arguments; `f` is called with the one argument tuple that
// holds the fixed arguments followed by the variadic ones, as f(const NM_TUPLE&).
template <class SIGNATURE, class F>
std::shared_ptr<NM_ROUTINE_OBJECT> nm_variadic_routine_object(F f) {
  return std::make_shared<nm_routine_detail::OBJECT<SIGNATURE, std::decay_t<F>, true>>(
      std::move(f));
}

#endif
