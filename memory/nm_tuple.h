// Argument tuples and routine objects: how the system calls a routine with the C arguments of a
// function-pointer call.
//
// A tuple (NM_TUPLE) holds items 1 to n of the types of its tuple type (NM_TUPLE_TYPE). A basic
// item (BOOLEAN, INTEGER_8 ... REAL_64, REAL_96, CHARACTER_8, CHARACTER_32, POINTER) keeps its
// value in its own width at the start of the item's storage inside the tuple, so a foreign-call
// layer can hand the address of that storage to C. A reference item refers to a memory-model
// object (pointer or array, structure, NM_VA_LIST, a nested tuple) or is null; the tuple either
// borrows the object (the caller keeps it alive while the tuple is used) or owns it.
//
// A routine object (NM_ROUTINE_OBJECT) is a procedure, a function with a declared result type
// or a boolean query; it has an operand tuple type, makes a fresh operand tuple, is called with
// one and keeps a function's last result. One is declared from any C++ callable:
//
//   auto object = nm_routine_object<NM_VOID_POINTER(uint32_t)>(
//       [](uint32_t size) { return nm_from_pointer_and_count<NM_VOID_POINTER>(malloc(size), size); });
//
// and a translated variadic function, whose single operand is the tuple of its declared fixed
// arguments, from a callable that receives the whole argument tuple (fixed, then variadic):
//
//   auto printer = nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>(
//       [](const NM_TUPLE& arguments) { ... });
#ifndef BRINDLE_MEMORY_NM_TUPLE_H
#define BRINDLE_MEMORY_NM_TUPLE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "nm_element.h"
#include "nm_failure.h"
#include "nm_pointer.h"
#include "nm_type.h"
#include "real_96.h"

// The raw C address (void *) as an item type: registry name "POINTER".
template <>
struct NM_TYPE_OF<void*> {
  static const NM_TYPE& get();
};

// A call interface the foreign-call layer prepared for argument tuples of one tuple type
// (defined with NM_ROUTINE's libffi calls).
struct NM_CALL_PLAN;

// What an item holds, by its declared type.
enum class NM_ITEM_KIND : uint8_t {
  BOOLEAN,
  NATURAL_8,
  INTEGER_8,
  NATURAL_16,
  INTEGER_16,
  NATURAL_32,
  INTEGER_32,
  NATURAL_64,
  INTEGER_64,
  REAL_32,
  REAL_64,
  REAL_96,
  CHARACTER_8,
  CHARACTER_32,
  POINTER,    // a raw C address
  REFERENCE,  // a memory-model object, or null
};

// The kind of the items declared of type `type`: its basic kind, REFERENCE for every class.
NM_ITEM_KIND nm_item_kind(const NM_TYPE& type);

// The C++ type whose values basic items of a kind hold.
template <class V>
constexpr bool nm_is_basic_item = std::is_arithmetic_v<V> || std::is_same_v<V, void*> ||
                                  std::is_same_v<V, REAL_96>;

// The declared item type of a C++ value of type A: the basic type itself, the object's class
// for an object or a pointer to one.
template <class A, class D = std::remove_cvref_t<A>,
          class T = std::remove_cv_t<std::remove_pointer_t<D>>>
using nm_item_type_t =
    std::conditional_t<std::is_pointer_v<D> && std::is_base_of_v<NM_ANY, T>, T, D>;

class NM_TUPLE_TYPE {
 public:
  // The tuple type with these item types, registered on first request under the name
  // "TUPLE [A, B]" ("TUPLE" for no item: the type every tuple type conforms to).
  static const NM_TUPLE_TYPE& of(std::span<const NM_TYPE* const> items);
  template <class... T>
  static const NM_TUPLE_TYPE& of() {
    static const NM_TUPLE_TYPE& type =
        of(std::array<const NM_TYPE*, sizeof...(T)>{&nm_type<T>()...});
    return type;
  }
  // The tuple type registered as `type`, or null when `type` is not a tuple type.
  static const NM_TUPLE_TYPE* of_type(const NM_TYPE& type);

  const NM_TYPE& type() const { return *type_; }
  const std::string& name() const { return type_->name; }
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  // Item types and kinds by position, from 1.
  const NM_TYPE& item_type(int32_t i) const { return *items_[static_cast<size_t>(i - 1)]; }
  NM_ITEM_KIND item_kind(int32_t i) const { return kinds_[static_cast<size_t>(i - 1)]; }
  std::span<const NM_TYPE* const> item_types() const { return items_; }

  // Tuple conformance: this type has at least as many items as `other`, and each of its item
  // types conforms to other's item type at the same position (tuple item types by this same
  // rule); extra trailing items are allowed.
  bool conforms_to(const NM_TUPLE_TYPE& other) const;

  // The call interfaces prepared for libffi calls with tuples of this type (one per result
  // type, chained), kept for the run; null until the first such call. Kept here so that a call
  // finds its interface in one step from its argument tuple.
  const NM_CALL_PLAN* call_plans() const { return call_plans_; }
  void set_call_plans(const NM_CALL_PLAN* first) const { call_plans_ = first; }

 private:
  NM_TUPLE_TYPE() = default;

  mutable const NM_CALL_PLAN* call_plans_ = nullptr;

  const NM_TYPE* type_ = nullptr;
  std::vector<const NM_TYPE*> items_;
  std::vector<NM_ITEM_KIND> kinds_;
};

// Type conformance where tuple types conform structurally (NM_TUPLE_TYPE::conforms_to).
bool nm_type_conforms(const NM_TYPE& type, const NM_TYPE& other);

// The storage of one item.
struct NM_TUPLE_ITEM {
  // A basic value, at the start; the rest of the storage is zero. Left unset by the item's
  // construction: every tuple writes all of it before use (NM_TUPLE::make and the tuple of
  // default items zero it, nm_tuple writes a value and zeroes the rest, and a reference item
  // never reads it).
  alignas(8) unsigned char value[REAL_96::SIZE];
  NM_ANY* object = nullptr;  // a reference item's object, or null
  // That object when the tuple owns it (deleted with the tuple or when the item changes), or
  // null. Set for every item once the tuple owns any object, and read only from then on, so a
  // tuple that only borrows (the common argument tuple) neither sets nor checks it.
  NM_ANY* owned;
};

class NM_TUPLE : public NM_ANY {
 public:
  // TUPLE, the empty tuple type, to which every tuple type conforms.
  static const NM_TYPE& static_type();
  const NM_TYPE& generating_type() const override { return type_->type(); }

  NM_TUPLE(const NM_TUPLE&) = delete;
  NM_TUPLE& operator=(const NM_TUPLE&) = delete;
  ~NM_TUPLE() override = default;

  // A new tuple of `type` with every item at its default (0, false, null).
  static std::unique_ptr<NM_TUPLE> make(const NM_TUPLE_TYPE& type);

  const NM_TUPLE_TYPE& tuple_type() const { return *type_; }
  int32_t count() const { return type_->count(); }
  NM_ITEM_KIND kind(int32_t i) const {
    nm_check(1 <= i && i <= count());
    return type_->item_kind(i);
  }
  const NM_TYPE& item_type(int32_t i) const {
    nm_check(1 <= i && i <= count());
    return type_->item_type(i);
  }

  // The value of basic item i. REQUIRES: V is the C++ type of the item's kind (failed check).
  template <class V>
  V value(int32_t i) const {
    V v;
    std::memcpy(&v, basic_slot(i, kind_of<V>()).value, sizeof v);
    return v;
  }
  template <class V>
  void put_value(V v, int32_t i) {
    std::memcpy(basic_slot(i, kind_of<V>()).value, &v, sizeof v);
  }
  // The address of item i's value storage inside the tuple; stable while the tuple lives.
  void* value_address(int32_t i) const { return slot(i).value; }

  // The object of reference item i, or null.
  NM_ANY* reference(int32_t i) const { return reference_slot(i).object; }

  // value and reference without their checks, for a caller that knows this tuple's type.
  // REQUIRES: item i exists and is of the kind of V (a reference item).
  template <class V>
  V known_value(int32_t i) const {
    V v;
    std::memcpy(&v, items_[i - 1].value, sizeof v);
    return v;
  }
  NM_ANY* known_reference(int32_t i) const { return items_[i - 1].object; }
  void* known_value_address(int32_t i) const { return items_[i - 1].value; }
  // The storage of items 1 to count, in order.
  const NM_TUPLE_ITEM* known_items() const { return items_; }
  // Item i := `object`, borrowed: the caller keeps it alive while the tuple is used. Null is
  // allowed. An object the item owned before is deleted, unless it is `object` itself (which
  // then stays owned). REQUIRES: a reference item whose declared type `object` conforms to.
  void put_reference(NM_ANY* object, int32_t i);
  // Item i := `object`, owned by the tuple from now on.
  void put_owned(std::unique_ptr<NM_ANY> object, int32_t i);
  // True once the tuple owns (or has owned) an object of an item.
  bool owns_any() const { return owns_any_; }
  // Item i := other's item j as it is: the same value, or the same object (borrowed).
  // REQUIRES: both items of the same kind.
  void put_item_of(const NM_TUPLE& other, int32_t j, int32_t i);

  // The item kind of the C++ values of type V.
  template <class V>
  static constexpr NM_ITEM_KIND kind_of();

 protected:
  NM_TUPLE(const NM_TUPLE_TYPE& type, NM_TUPLE_ITEM* items) : type_(&type), items_(items) {}

  // From now on the tuple may own the objects of its items: every item's `owned` starts null.
  void start_owning() {
    if (owns_any_) return;
    for (int32_t i = 0; i < count(); ++i) items_[i].owned = nullptr;
    owns_any_ = true;
  }
  // Deletes the objects the tuple owns. Each concrete tuple calls it from its destructor, while
  // its items still exist.
  void release_owned() noexcept {
    if (owns_any_) [[unlikely]] delete_owned();
  }

  NM_TUPLE_ITEM& slot(int32_t i) const {
    nm_check(1 <= i && i <= count());
    return items_[i - 1];
  }
  NM_TUPLE_ITEM& basic_slot(int32_t i, NM_ITEM_KIND k) const {
    nm_check(kind(i) == k);
    return items_[i - 1];
  }
  NM_TUPLE_ITEM& reference_slot(int32_t i) const {
    return basic_slot(i, NM_ITEM_KIND::REFERENCE);
  }

 private:
  void delete_owned() noexcept;

  const NM_TUPLE_TYPE* type_;
  NM_TUPLE_ITEM* items_;  // `count` items, held by the concrete tuple class
  bool owns_any_ = false;
};

template <class V>
constexpr NM_ITEM_KIND NM_TUPLE::kind_of() {
  using K = NM_ITEM_KIND;
  if constexpr (std::is_same_v<V, bool>) return K::BOOLEAN;
  else if constexpr (std::is_same_v<V, uint8_t>) return K::NATURAL_8;
  else if constexpr (std::is_same_v<V, int8_t>) return K::INTEGER_8;
  else if constexpr (std::is_same_v<V, uint16_t>) return K::NATURAL_16;
  else if constexpr (std::is_same_v<V, int16_t>) return K::INTEGER_16;
  else if constexpr (std::is_same_v<V, uint32_t>) return K::NATURAL_32;
  else if constexpr (std::is_same_v<V, int32_t>) return K::INTEGER_32;
  else if constexpr (std::is_same_v<V, uint64_t>) return K::NATURAL_64;
  else if constexpr (std::is_same_v<V, int64_t>) return K::INTEGER_64;
  else if constexpr (std::is_same_v<V, float>) return K::REAL_32;
  else if constexpr (std::is_same_v<V, double>) return K::REAL_64;
  else if constexpr (std::is_same_v<V, REAL_96>) return K::REAL_96;
  else if constexpr (std::is_same_v<V, char>) return K::CHARACTER_8;
  else if constexpr (std::is_same_v<V, char32_t>) return K::CHARACTER_32;
  else if constexpr (std::is_same_v<V, void*>) return K::POINTER;
  else static_assert(!sizeof(V), "not a basic item type");
}

// A tuple holding its N items in itself, for argument tuples built on the caller's stack.
template <size_t N>
class NM_TUPLE_OF final : public NM_TUPLE {
 public:
  // Every item at its default. REQUIRES: `type` has N items.
  explicit NM_TUPLE_OF(const NM_TUPLE_TYPE& type) : NM_TUPLE(type, items_.data()) {
    nm_check(type.count() == static_cast<int32_t>(N));
    for (NM_TUPLE_ITEM& item : items_) std::memset(item.value, 0, sizeof item.value);
  }

  // The tuple of these C++ values (see nm_tuple).
  template <class... A>
  NM_TUPLE_OF(std::in_place_t, A&&... values)
      : NM_TUPLE(NM_TUPLE_TYPE::of<nm_item_type_t<A>...>(), items_.data()) {
    if constexpr ((keeps_copy<A>() || ...)) {
      start_owning();
      try {
        size_t i = 0;
        (fill(items_[i++], std::forward<A>(values)), ...);
      } catch (...) {
        release_owned();  // the copies made so far
        throw;
      }
    } else {
      size_t i = 0;
      (fill(items_[i++], std::forward<A>(values)), ...);
    }
  }
  ~NM_TUPLE_OF() override { release_owned(); }

 private:
  // True for a temporary memory-model object, of which the tuple keeps its own copy.
  template <class A>
  static constexpr bool keeps_copy() {
    using D = std::remove_cvref_t<A>;
    return std::is_base_of_v<NM_ANY, D> && !std::is_lvalue_reference_v<A>;
  }

  template <class A>
  static void fill(NM_TUPLE_ITEM& item, A&& v) {
    using D = std::remove_cvref_t<A>;
    if constexpr (std::is_pointer_v<D> && std::is_base_of_v<NM_ANY, nm_item_type_t<A>>) {
      item.object = const_cast<nm_item_type_t<A>*>(v);
    } else if constexpr (std::is_base_of_v<NM_ANY, D>) {
      if constexpr (std::is_lvalue_reference_v<A>) {
        item.object = const_cast<D*>(&v);
      } else {
        // A temporary would be gone before the call: the tuple keeps its own copy.
        item.owned = new D(std::move(v));
        item.object = item.owned;
      }
    } else {
      static_assert(nm_is_basic_item<D>, "a tuple item is a basic value or a memory-model object");
      std::memcpy(item.value, &v, sizeof v);
      std::memset(item.value + sizeof v, 0, sizeof item.value - sizeof v);
    }
  }

  std::array<NM_TUPLE_ITEM, N> items_;
};

// The argument tuple of these C++ values, in order: basic values (int32_t, double, REAL_96,
// char, void* ...) by value; memory-model objects by reference (borrowed when an lvalue, kept in
// the tuple when a temporary); a pointer to an object refers to it, null allowed. Item types are
// the values' own types.
template <class... A>
NM_TUPLE_OF<sizeof...(A)> nm_tuple(A&&... values) {
  return NM_TUPLE_OF<sizeof...(A)>(std::in_place, std::forward<A>(values)...);
}

// ---------------------------------------------------------------------------------------------
// Routine objects.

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
  // For a translated variadic function (its single operand is a tuple type): the tuple type of
  // its declared fixed arguments. Null for any other routine.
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
  if (typeid(*object) == typeid(T)) [[likely]] return static_cast<T*>(object);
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
      : NM_ROUTINE_OBJECT(RESULT<R>::KIND, operand_type_of(), RESULT<R>::type()),
        f_(std::move(f)) {
    if constexpr (!VARIADIC) {
      set_direct_entry(&DIRECT<R(A...)>::KEY, reinterpret_cast<void (*)()>(&direct));
    }
  }

  void call(const NM_TUPLE& operands) override {
    if constexpr (VARIADIC) {
      const NM_TUPLE& arguments =
          *nm_attached(checked_cast<NM_TUPLE>(operands.reference(1)));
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
      if (answer != nullptr) answer_with(self.result_.pointer(), *static_cast<NM_POINTER_BASE*>(answer));
    }
  }
  template <bool KNOWN, size_t... I>
  void run_with(const NM_TUPLE& operands, std::index_sequence<I...>) {
    run([&] { return f_(OPERAND<A>::template read<KNOWN>(operands, static_cast<int32_t>(I + 1))...); });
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

// A translated variadic C function: SIGNATURE gives its result and its declared fixed
// arguments; `f` is called with the one argument tuple that holds the fixed arguments followed
// by the variadic ones, as f(const NM_TUPLE&).
template <class SIGNATURE, class F>
std::shared_ptr<NM_ROUTINE_OBJECT> nm_variadic_routine_object(F f) {
  return std::make_shared<nm_routine_detail::OBJECT<SIGNATURE, std::decay_t<F>, true>>(
      std::move(f));
}

#endif
