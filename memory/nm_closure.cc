// NM_ROUTINE's closures: the C-callable entry point made for a routine object of the system,
// and the callback that decodes a C caller's arguments into an operand tuple and runs the
// routine object. The registry of closure addresses is in nm_routine.cc.
#include "memory/nm_routine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "memory/nm_class.h"
#include "memory/nm_routine_internal.h"
#include "memory/nm_va_list.h"

// The user data of one closure, kept for the run with the call interface and return type it
// was made with (the closure memory that refers to them is not searched for references).
struct NM_CLOSURE_DATA {
  void (NM_ROUTINE::*callback)(void* result, void* raw) const;  // the entry of NM_ROUTINE::callback
  NM_ROUTINE routine;                                           // the routine the closure runs
  ffi_cif* cif = nullptr;                                       // its call interface
  ffi_type* return_type = nullptr;  // its return type (a structure descriptor is malloc'ed)
};

namespace {

using K = NM_ITEM_KIND;
using nm_routine_internal::extended;
using nm_routine_internal::fail;
using nm_routine_internal::ffi_type_of;
using nm_routine_internal::new_effective_pointer;

// The width in bytes of a basic value of a kind, as C reads and writes it.
int32_t width_of(NM_ITEM_KIND kind) {
  switch (kind) {
    case K::BOOLEAN:
    case K::NATURAL_8:
    case K::INTEGER_8:
    case K::CHARACTER_8:
      return 1;
    case K::NATURAL_16:
    case K::INTEGER_16:
      return 2;
    case K::NATURAL_32:
    case K::INTEGER_32:
    case K::REAL_32:
    case K::CHARACTER_32:
    case K::POINTER:
      return 4;
    case K::NATURAL_64:
    case K::INTEGER_64:
    case K::REAL_64:
      return 8;
    case K::REAL_96:
      return REAL_96::SIZE;
    case K::REFERENCE:
      break;
  }
  return 0;
}

// The closures' user data, reachable for the run so nothing they refer to is ever reclaimed.
std::vector<NM_CLOSURE_DATA*>& closure_roots() {
  static auto* roots = new std::vector<NM_CLOSURE_DATA*>();
  return *roots;
}

}  // namespace

void NM_ROUTINE::make_from_routine(std::shared_ptr<NM_ROUTINE_OBJECT> r) {
  prepare_creation();
  routine = std::move(r);
  nm_attached(routine.get());
  byte_count = 0;
  c_pointer = create_c_function_pointer();
  routine_registry()[c_pointer] = routine;
  const auto address = reinterpret_cast<uintptr_t>(c_pointer);
  lowest_closure_ = std::min(lowest_closure_, address);
  highest_closure_ = std::max(highest_closure_, address);
}

ffi_type* NM_ROUTINE::closure_return_type() const {
  const NM_ROUTINE_OBJECT& r = *nm_attached(routine.get());
  if (r.kind() == NM_ROUTINE_KIND::QUERY) return &ffi_type_sint8;
  if (r.kind() == NM_ROUTINE_KIND::PROCEDURE) return &ffi_type_void;
  const NM_TYPE& result = *r.result_type();
  const NM_ITEM_KIND kind = nm_item_kind(result);
  switch (kind) {
    case K::NATURAL_8:
    case K::INTEGER_8:
    case K::NATURAL_16:
    case K::INTEGER_16:
    case K::NATURAL_32:
    case K::INTEGER_32:
    case K::NATURAL_64:
    case K::INTEGER_64:
    case K::REAL_32:
    case K::REAL_64:
      return ffi_type_of(kind);
    case K::REFERENCE:
      if (result.has(NM_TYPE_STRUCTURE)) {
        // An empty instance, only to ask the class for its C size.
        std::unique_ptr<NM_CLASS> instance = nm_new_blank_as<NM_CLASS>(result.id);
        return new_struct_ffi_type(instance->c_struct_size());
      }
      if (result.has(NM_TYPE_POINTER)) return &ffi_type_pointer;
      break;
    default:
      break;
  }
  fail("create_c_function_pointer", result.name);
}

void* NM_ROUTINE::create_c_function_pointer() const {
  ffi_type* rtype = closure_return_type();
  auto* user_data = new NM_CLOSURE_DATA{&NM_ROUTINE::callback, *this};
  return new_raw_closure(user_data, rtype);
}

void* NM_ROUTINE::new_raw_closure(NM_CLOSURE_DATA* user_data, ffi_type* rtype) {
  auto* cif = static_cast<ffi_cif*>(std::malloc(sizeof(ffi_cif)));
  if (cif == nullptr) throw std::bad_alloc();
  void* code = nullptr;
  auto* closure = static_cast<ffi_raw_closure*>(ffi_closure_alloc(sizeof(ffi_raw_closure), &code));
  if (closure == nullptr) nm_fatal_stop("ffi_closure_alloc failed");
  if (ffi_prep_cif(cif, FFI_SYSV, 0, rtype, nullptr) != FFI_OK)
    nm_fatal_stop("ffi_prep_cif failed");
  closure_roots().push_back(user_data);
  user_data->cif = cif;
  user_data->return_type = rtype;
  user_data->routine.c_pointer = code;
  if (ffi_prep_raw_closure_loc(closure, cif, &NM_ROUTINE::closure_dispatch, user_data, code) !=
      FFI_OK) {
    nm_fatal_stop("ffi_prep_raw_closure_loc failed");
  }
  return code;
}

void NM_ROUTINE::closure_dispatch(ffi_cif*, void* result, ffi_raw* raw, void* user_data) {
  const auto* data = static_cast<const NM_CLOSURE_DATA*>(user_data);
  (data->routine.*data->callback)(result, raw);
}

void NM_ROUTINE::callback(void* result, void* raw) const {
  nm_check(routine != nullptr);
  std::unique_ptr<NM_TUPLE> operands = routine->new_operands();
  NM_TUPLE* target = operands.get();
  const NM_TUPLE_TYPE* fixed = routine->variadic_fixed_type();
  if (fixed != nullptr) {
    const NM_TYPE* rest[] = {&NM_VA_LIST::static_type()};
    std::unique_ptr<NM_TUPLE> inner = NM_TUPLE::make(extended(*fixed, rest));
    target = inner.get();
    operands->put_owned(std::move(inner), 1);
  }

  auto* block = static_cast<unsigned char*>(raw);
  int32_t s = 0;
  for (int32_t i = 1; i <= target->count(); ++i) {
    unsigned char* at = block + s;
    const NM_ITEM_KIND kind = target->kind(i);
    switch (kind) {
      case K::BOOLEAN:
        target->put_value<bool>(*at != 0, i);
        s += 4;
        continue;
      case K::NATURAL_8:
      case K::INTEGER_8:
      case K::CHARACTER_8:
      case K::NATURAL_16:
      case K::INTEGER_16:
      case K::NATURAL_32:
      case K::INTEGER_32:
      case K::REAL_32:
      case K::NATURAL_64:
      case K::INTEGER_64:
      case K::REAL_64: {
        const int32_t width = width_of(kind);
        std::memcpy(target->value_address(i), at, static_cast<size_t>(width));
        s += width < 4 ? 4 : width;
        continue;
      }
      default:
        break;  // by the declared type, below
    }
    const NM_TYPE& type = target->item_type(i);
    if (fixed != nullptr && i == target->count()) {
      // The variadic C arguments start here.
      auto list = std::make_unique<NM_VA_LIST>();
      list->set_direct_c_pointer(at);
      target->put_owned(std::move(list), i);
    } else if (kind == K::REFERENCE && type.has(NM_TYPE_POINTER)) {
      std::unique_ptr<NM_POINTER_BASE> pointer = new_effective_pointer(type);
      void* address;
      std::memcpy(&address, at, sizeof address);
      pointer->make_from_pointer(address);
      target->put_owned(std::move(pointer), i);
      s += 4;
    } else if (kind == K::REFERENCE && type.has(NM_TYPE_STRUCTURE)) {
      // The structure's bytes in the caller's argument block: not copied, not owned.
      std::unique_ptr<NM_CLASS> structure = nm_new_blank_as<NM_CLASS>(type.id);
      structure->make_from_pointer(at);
      s += (structure->c_struct_size() + 3) / 4 * 4;
      target->put_owned(std::move(structure), i);
    } else if (&type == &NM_VA_LIST::static_type()) {
      auto list = std::make_unique<NM_VA_LIST>();
      void* value;
      std::memcpy(&value, at, sizeof value);
      list->set_direct_c_pointer(value);
      target->put_owned(std::move(list), i);
      s += 4;
    } else {
      fail("callback", type.name);
    }
  }

  nm_check(routine != nullptr);
  routine->call(*operands);

  if (routine->kind() == NM_ROUTINE_KIND::PROCEDURE) return;
  const NM_ITEM_KIND kind = nm_item_kind(*routine->result_type());
  if (kind == K::REFERENCE) {
    NM_ANY* object = routine->result_object();
    if (object == nullptr) fail("create_c_function_pointer", "Void");
    auto* pointer = dynamic_cast<const NM_POINTER_BASE*>(object);
    if (pointer == nullptr) fail("create_c_function_pointer", object->generating_type().name);
    std::memcpy(result, &pointer->c_pointer, sizeof pointer->c_pointer);
  } else if (ffi_type_of(kind) != nullptr && kind != K::REAL_96) {
    std::memcpy(result, routine->result_address(), static_cast<size_t>(width_of(kind)));
  } else {
    fail("create_c_function_pointer", routine->result_type()->name);
  }
}
