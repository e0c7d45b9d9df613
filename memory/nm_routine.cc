// NM_ROUTINE itself: its type, the registry of closure addresses, creation from another
// pointer, and the operand tuples made to call a routine object with C arguments. Its libffi
// calls are in nm_routine_call.cc, its closures in nm_closure.cc.
#include "memory/nm_routine.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "memory/nm_routine_internal.h"
#include "memory/nm_utilities.h"
#include "memory/nm_va_list.h"

namespace nm_routine_internal {

void fail(const char* operation, const std::string& type_name) {
  nm_raise(std::string("NM_ROUTINE.") + operation + ": " + type_name);
}

const NM_TUPLE_TYPE& extended(const NM_TUPLE_TYPE& fixed, std::span<const NM_TYPE* const> extra) {
  std::vector<const NM_TYPE*> items(fixed.item_types().begin(), fixed.item_types().end());
  items.insert(items.end(), extra.begin(), extra.end());
  return NM_TUPLE_TYPE::of(items);
}

std::unique_ptr<NM_POINTER_BASE> new_effective_pointer(const NM_TYPE& declared) {
  int32_t id = NM_UTILITIES::effective_type_id(true, *nm_attached(declared.element));
  return nm_new_blank_as<NM_POINTER_BASE>(id);
}

}  // namespace nm_routine_internal

namespace {

using K = NM_ITEM_KIND;
using nm_routine_internal::extended;
using nm_routine_internal::fail;
using nm_routine_internal::new_effective_pointer;

}  // namespace

const NM_TYPE& NM_ROUTINE::static_type() {
  static const NM_TYPE& type =
      NM_TYPE_REGISTRY::instance().add("NM_ROUTINE", NM_TYPE_POINTER, &nm_any_type(), {},
                                       [] { return std::unique_ptr<NM_ANY>(new NM_ROUTINE()); });
  return type;
}

NM_ROUTINE::REGISTRY& NM_ROUTINE::routine_registry() {
  static REGISTRY* registry = [] {
    auto* made = new REGISTRY();
    made->reserve(128);
    return made;
  }();
  return *registry;
}

std::shared_ptr<NM_ROUTINE_OBJECT> NM_ROUTINE::registered_routine(void* p) {
  const REGISTRY& registry = routine_registry();
  auto found = registry.find(p);
  return found == registry.end() ? nullptr : found->second;
}

void NM_ROUTINE::creation_from_other(const NM_POINTER_BASE& other) {
  byte_count = other.is_array() && other.byte_count != UNKNOWN_EXTENT
                   ? nm_mul32(other.array_total_count(), other.element_size())
                   : other.byte_count;
  c_pointer = other.c_pointer;
  routine = may_be_closure(c_pointer) ? registered_routine(c_pointer) : nullptr;
}

NM_OPERANDS NM_ROUTINE::create_args(const NM_TUPLE& args) const {
  nm_check(routine != nullptr);
  const NM_TUPLE_TYPE& operand_type = routine->operand_type();
  const NM_TUPLE_TYPE* fixed = routine->variadic_fixed_type();

  // The candidate: the arguments themselves, or for a variadic routine a one-item tuple
  // around them.
  if (fixed == nullptr) {
    if (args.tuple_type().conforms_to(operand_type)) return {&args, nullptr};
  } else {
    const NM_TYPE* wrapped[] = {&args.generating_type()};
    std::unique_ptr<NM_TUPLE> candidate = NM_TUPLE::make(NM_TUPLE_TYPE::of(wrapped));
    candidate->put_reference(const_cast<NM_TUPLE*>(&args), 1);
    if (candidate->tuple_type().conforms_to(operand_type)) {
      const NM_TUPLE* tuple = candidate.get();
      return {tuple, std::move(candidate)};
    }
  }

  const NM_TUPLE_TYPE& declared = fixed != nullptr ? *fixed : operand_type;
  // Every caller passes all declared arguments; fewer would leave operands unset.
  nm_check(args.count() >= declared.count());
  std::unique_ptr<NM_TUPLE> operands = routine->new_operands();
  NM_TUPLE* target = operands.get();
  if (fixed != nullptr) {
    // The fixed items as declared, the variadic extras with their own types.
    std::span<const NM_TYPE* const> extra =
        args.tuple_type().item_types().subspan(static_cast<size_t>(fixed->count()));
    std::unique_ptr<NM_TUPLE> inner = NM_TUPLE::make(extended(*fixed, extra));
    target = inner.get();
    operands->put_owned(std::move(inner), 1);
  }

  for (int32_t i = 1; i <= target->count(); ++i) {
    if (target->kind(i) != K::REFERENCE || i > declared.count()) {
      target->put_item_of(args, i, i);
      continue;
    }
    const NM_TYPE& type = declared.item_type(i);
    if (&type == &NM_VA_LIST::static_type()) {
      target->put_item_of(args, i, i);
    } else if (type.has(NM_TYPE_POINTER)) {
      std::unique_ptr<NM_POINTER_BASE> retyped = new_effective_pointer(type);
      auto* source = dynamic_cast<const NM_POINTER_BASE*>(args.reference(i));
      nm_check(source != nullptr);
      retyped->make_from_other(*source);
      target->put_owned(std::move(retyped), i);
    } else {
      fail("create_args", type.name);
    }
  }
  const NM_TUPLE* tuple = operands.get();
  return {tuple, std::move(operands)};
}
