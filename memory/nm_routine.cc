#include "nm_routine.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "nm_class.h"
#include "nm_utilities.h"
#include "nm_va_list.h"

namespace {

using K = NM_ITEM_KIND;

// A malloc'ed block freed when it goes out of scope; none for a count of 0.
template <class T>
struct C_BLOCK {
  explicit C_BLOCK(int32_t n)
      : data(n > 0 ? static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(n))) : nullptr) {
    if (n > 0 && data == nullptr) throw std::bad_alloc();
  }
  ~C_BLOCK() { std::free(data); }
  C_BLOCK(const C_BLOCK&) = delete;
  C_BLOCK& operator=(const C_BLOCK&) = delete;
  T* data;
};

// The structure type records made for one call, freed after it.
struct STRUCT_TYPES {
  std::vector<ffi_type*> made;
  ~STRUCT_TYPES() {
    for (ffi_type* type : made) std::free(type);
  }
};

// The libffi type of a basic item kind passed by value; null for the kinds that cannot be
// passed (characters and raw addresses) and for references, which are classified by object.
ffi_type* ffi_type_of(NM_ITEM_KIND kind) {
  switch (kind) {
    case K::BOOLEAN:
    case K::NATURAL_8: return &ffi_type_uint8;
    case K::INTEGER_8: return &ffi_type_sint8;
    case K::NATURAL_16: return &ffi_type_uint16;
    case K::INTEGER_16: return &ffi_type_sint16;
    case K::NATURAL_32: return &ffi_type_uint32;
    case K::INTEGER_32: return &ffi_type_sint32;
    case K::NATURAL_64: return &ffi_type_uint64;
    case K::INTEGER_64: return &ffi_type_sint64;
    case K::REAL_32: return &ffi_type_float;
    case K::REAL_64: return &ffi_type_double;
    case K::REAL_96: return &ffi_type_longdouble;
    default: return nullptr;
  }
}

// The width in bytes of a basic value of a kind, as C reads and writes it.
int32_t width_of(NM_ITEM_KIND kind) {
  switch (kind) {
    case K::BOOLEAN:
    case K::NATURAL_8:
    case K::INTEGER_8:
    case K::CHARACTER_8: return 1;
    case K::NATURAL_16:
    case K::INTEGER_16: return 2;
    case K::NATURAL_32:
    case K::INTEGER_32:
    case K::REAL_32:
    case K::CHARACTER_32:
    case K::POINTER: return 4;
    case K::NATURAL_64:
    case K::INTEGER_64:
    case K::REAL_64: return 8;
    case K::REAL_96: return REAL_96::SIZE;
    case K::REFERENCE: break;
  }
  return 0;
}

// The object as a pointer or array object (of any element type), or null. Only the pointer
// family carries the NM_TYPE_POINTER flag, so the flag is tested before any cast.
NM_POINTER_BASE* as_pointer(NM_ANY* object) {
  if (object == nullptr || !object->generating_type().has(NM_TYPE_POINTER)) return nullptr;
  return static_cast<NM_POINTER_BASE*>(object);
}

[[noreturn]] void fail(const char* operation, const std::string& type_name) {
  nm_raise(std::string("NM_ROUTINE.") + operation + ": " + type_name);
}

// The closures' user data, reachable for the run so nothing they refer to is ever reclaimed.
std::vector<NM_CLOSURE_DATA*>& closure_roots() {
  static auto* roots = new std::vector<NM_CLOSURE_DATA*>();
  return *roots;
}

std::shared_ptr<NM_ROUTINE_OBJECT> registered(void* p) {
  const NM_ROUTINE::REGISTRY& registry = NM_ROUTINE::routine_registry();
  if (registry.empty()) return nullptr;
  auto found = registry.find(p);
  return found == registry.end() ? nullptr : found->second;
}

// A tuple type of the items of `fixed` followed by `extra`.
const NM_TUPLE_TYPE& extended(const NM_TUPLE_TYPE& fixed, std::span<const NM_TYPE* const> extra) {
  std::vector<const NM_TYPE*> items(fixed.item_types().begin(), fixed.item_types().end());
  items.insert(items.end(), extra.begin(), extra.end());
  return NM_TUPLE_TYPE::of(items);
}

// A new object of the pointer class the system uses for pointers to the element type of
// pointer type `declared`.
std::unique_ptr<NM_POINTER_BASE> new_effective_pointer(const NM_TYPE& declared) {
  int32_t id = NM_UTILITIES::effective_type_id(true, *nm_attached(declared.element));
  return nm_new_blank_as<NM_POINTER_BASE>(id);
}

}  // namespace

const NM_TYPE& NM_ROUTINE::static_type() {
  static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
      "NM_ROUTINE", NM_TYPE_POINTER, &nm_any_type(), {},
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

void NM_ROUTINE::creation_from_pointer(void* p) {
  c_pointer = p;
  byte_count = 0;
  routine = registered(p);
}

void NM_ROUTINE::creation_from_other(const NM_POINTER_BASE& other) {
  byte_count = other.is_array() && other.byte_count != UNKNOWN_EXTENT
                   ? nm_mul32(other.array_total_count(), other.element_size())
                   : other.byte_count;
  c_pointer = other.c_pointer;
  routine = registered(c_pointer);
}

// ---------------------------------------------------------------------------------------------
// Calls.

void NM_ROUTINE::converted_procedure_call(const NM_TUPLE& args) const {
  if (routine != nullptr) {
    NM_OPERANDS operands = create_args(args);
    routine->call(*operands.tuple);
    return;
  }
  ffi_execute(args, &ffi_type_void, nullptr);
}

int32_t NM_ROUTINE::converted_integer_32_call(const NM_TUPLE& args) const {
  if (routine != nullptr && routine->answers_integer_32()) {
    NM_OPERANDS operands = create_args(args);
    return routine->call_for_integer_32(*operands.tuple);
  }
  int32_t result = 0;
  ffi_execute(args, &ffi_type_sint32, &result);
  return result;
}

void NM_ROUTINE::converted_pointer_call(const NM_TUPLE& args, NM_VOID_POINTER& answer) const {
  if (routine != nullptr && routine->answers_pointer()) {
    NM_OPERANDS operands = create_args(args);
    routine->call_for_pointer(*operands.tuple, answer);
    return;
  }
  void* result = nullptr;
  ffi_execute(args, &ffi_type_pointer, &result);
  answer.make_from_pointer(result);
}

ffi_type* NM_ROUTINE::new_struct_ffi_type(int32_t c_struct_size) {
  auto* type = static_cast<ffi_type*>(std::malloc(sizeof(ffi_type)));
  if (type == nullptr) throw std::bad_alloc();
  type->size = static_cast<size_t>(c_struct_size);
  type->alignment = ffi_type_sint32.alignment;
  type->type = FFI_TYPE_STRUCT;
  type->elements = nullptr;
  return type;
}

void NM_ROUTINE::ffi_execute(const NM_TUPLE& args, ffi_type* rtype, void* rvalue) const {
  const int32_t n = args.count();
  C_BLOCK<ffi_type*> types(n);
  // The value addresses, followed by n slots for the addresses that pointer-like objects pass:
  // libffi is given the address of a slot, which must stay put until the call returns.
  C_BLOCK<void*> values(2 * n);
  void** slots = values.data + n;
  STRUCT_TYPES structures;

  for (int32_t i = 1; i <= n; ++i) {
    ffi_type*& type = types.data[i - 1];
    void*& value = values.data[i - 1];
    void*& slot = slots[i - 1];
    slot = nullptr;
    const NM_ITEM_KIND kind = args.kind(i);
    if (kind != K::REFERENCE) {
      type = ffi_type_of(kind);
      if (type == nullptr) fail("ffi_execute", args.item_type(i).name);
      value = args.value_address(i);
      continue;
    }
    NM_ANY* object = args.reference(i);
    if (auto* pointer = as_pointer(object)) {
      type = &ffi_type_pointer;
      slot = pointer->c_pointer;
      value = &slot;
    } else if (auto* structure = dynamic_cast<NM_CLASS*>(object)) {
      structures.made.push_back(new_struct_ffi_type(structure->c_struct_size()));
      type = structures.made.back();
      value = structure->ensured_c_pointer();
    } else if (auto* list = dynamic_cast<NM_VA_LIST*>(object)) {
      type = &ffi_type_pointer;
      slot = list->argument_pointer();
      value = &slot;
    } else {
      fail("ffi_execute", args.item_type(i).name);
    }
  }

  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_SYSV, static_cast<unsigned>(n), rtype, types.data) != FFI_OK) {
    nm_fatal_stop("ffi_prep_cif failed!");
  }
  ffi_call(&cif, FFI_FN(c_pointer), rvalue, values.data);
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

// ---------------------------------------------------------------------------------------------
// Closures.

void NM_ROUTINE::make_from_routine(std::shared_ptr<NM_ROUTINE_OBJECT> r) {
  prepare_creation();
  routine = std::move(r);
  nm_attached(routine.get());
  byte_count = 0;
  c_pointer = create_c_function_pointer();
  routine_registry()[c_pointer] = routine;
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
  if (ffi_prep_cif(cif, FFI_SYSV, 0, rtype, nullptr) != FFI_OK) nm_fatal_stop("ffi_prep_cif failed");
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
