#include "memory/nm_routine_object.h"

#include <cstdint>
#include <cstring>

NM_ROUTINE_OBJECT::~NM_ROUTINE_OBJECT() = default;

NM_ROUTINE_OBJECT::NM_ROUTINE_OBJECT(NM_ROUTINE_KIND kind, const NM_TUPLE_TYPE& operands,
                                     const NM_TYPE* result)
    : kind_(kind),
      operands_(&operands),
      result_(result),
      fixed_(operands.count() >= 1 ? NM_TUPLE_TYPE::of_type(operands.item_type(1)) : nullptr),
      exact_(fixed_ == nullptr ? &operands : nullptr),
      answers_pointer_(kind == NM_ROUTINE_KIND::FUNCTION && result != nullptr &&
                       result->has(NM_TYPE_POINTER)),
      answers_integer_32_(kind == NM_ROUTINE_KIND::FUNCTION && result == &nm_type<int32_t>()) {}

void NM_ROUTINE_OBJECT::call_for_pointer(const NM_TUPLE& operands, NM_POINTER_BASE& answer) {
  call(operands);
  answer_with(result_pointer(), answer);
}

int32_t NM_ROUTINE_OBJECT::call_for_integer_32(const NM_TUPLE& operands) {
  call(operands);
  if (!answers_integer_32_) return 0;
  int32_t result;
  std::memcpy(&result, result_address(), sizeof result);
  return result;
}
