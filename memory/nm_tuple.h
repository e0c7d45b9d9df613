// Argument tuples: the C arguments of a function-pointer call as the system holds them.
//
// A tuple (NM_TUPLE) holds items 1 to n of the types of its tuple type (NM_TUPLE_TYPE). A basic
// item (BOOLEAN, INTEGER_8 ... REAL_64, REAL_96, CHARACTER_8, CHARACTER_32, POINTER) keeps its
// value in its own width at the start of the item's storage inside the tuple, so a foreign-call
// layer can hand the address of that storage to C. A reference item refers to a memory-model
// object (pointer or array, structure, NM_VA_LIST, a nested tuple) or is null; the tuple either
// borrows the object (the caller keeps it alive while the tuple is used) or owns it.
//
// Routine objects, which are called with operand tuples, are in nm_routine_object.h.
#ifndef BRINDLE_MEMORY_NM_TUPLE_H
#define BRINDLE_MEMORY_NM_TUPLE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "memory/nm_element.h"
#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"
#include "memory/nm_type.h"
#include "memory/real_96.h"

// The raw C address (void *) as an item type: registry name "POINTER".
template <>
struct NM_TYPE_OF<void*> {
  static const NM_TYPE& get();
};

// A call interface the foreign-call layer prepared for argument tuples of one tuple type
// (defined with NM_ROUTINE's libffi calls, nm_routine_call.cc).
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
constexpr bool nm_is_basic_item =
    std::is_arithmetic_v<V> || std::is_same_v<V, void*> || std::is_same_v<V, REAL_96>;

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
    if (owns_any_) [[unlikely]]
      delete_owned();
  }

  NM_TUPLE_ITEM& slot(int32_t i) const {
    nm_check(1 <= i && i <= count());
    return items_[i - 1];
  }
  NM_TUPLE_ITEM& basic_slot(int32_t i, NM_ITEM_KIND k) const {
    nm_check(kind(i) == k);
    return items_[i - 1];
  }
  NM_TUPLE_ITEM& reference_slot(int32_t i) const { return basic_slot(i, NM_ITEM_KIND::REFERENCE); }

 private:
  void delete_owned() noexcept;

  const NM_TUPLE_TYPE* type_;
  NM_TUPLE_ITEM* items_;  // `count` items, held by the concrete tuple class
  bool owns_any_ = false;
};

template <class V>
constexpr NM_ITEM_KIND NM_TUPLE::kind_of() {
  using K = NM_ITEM_KIND;
  if constexpr (std::is_same_v<V, bool>)
    return K::BOOLEAN;
  else if constexpr (std::is_same_v<V, uint8_t>)
    return K::NATURAL_8;
  else if constexpr (std::is_same_v<V, int8_t>)
    return K::INTEGER_8;
  else if constexpr (std::is_same_v<V, uint16_t>)
    return K::NATURAL_16;
  else if constexpr (std::is_same_v<V, int16_t>)
    return K::INTEGER_16;
  else if constexpr (std::is_same_v<V, uint32_t>)
    return K::NATURAL_32;
  else if constexpr (std::is_same_v<V, int32_t>)
    return K::INTEGER_32;
  else if constexpr (std::is_same_v<V, uint64_t>)
    return K::NATURAL_64;
  else if constexpr (std::is_same_v<V, int64_t>)
    return K::INTEGER_64;
  else if constexpr (std::is_same_v<V, float>)
    return K::REAL_32;
  else if constexpr (std::is_same_v<V, double>)
    return K::REAL_64;
  else if constexpr (std::is_same_v<V, REAL_96>)
    return K::REAL_96;
  else if constexpr (std::is_same_v<V, char>)
    return K::CHARACTER_8;
  else if constexpr (std::is_same_v<V, char32_t>)
    return K::CHARACTER_32;
  else if constexpr (std::is_same_v<V, void*>)
    return K::POINTER;
  else
    static_assert(!sizeof(V), "not a basic item type");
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

#endif
