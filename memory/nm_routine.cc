#include "nm_routine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "nm_class.h"
#include "nm_utilities.h"
#include "nm_va_list.h"

namespace {

using K = NM_ITEM_KIND;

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

// ---------------------------------------------------------------------------------------------
// Calls.

ffi_type* NM_ROUTINE::new_struct_ffi_type(int32_t c_struct_size) {
  auto* type = static_cast<ffi_type*>(std::malloc(sizeof(ffi_type)));
  if (type == nullptr) throw std::bad_alloc();
  type->size = static_cast<size_t>(c_struct_size);
  type->alignment = ffi_type_sint32.alignment;
  type->type = FFI_TYPE_STRUCT;
  type->elements = nullptr;
  return type;
}

// The call interface of one argument tuple type and result type, prepared on its first call
// and kept for the run (chained from the tuple type, one per result type): the libffi types
// and how each item is passed. Structure descriptors are made for the structure size the first
// call passed; a later call passing another size (a structure object of another class) takes
// the unplanned path.
struct NM_CALL_PLAN {
  // How ffi_execute passes one item.
  enum class PASS : uint8_t {
    VALUE,      // a basic value, by the address of its storage in the tuple
    POINTER,    // a pointer or array object, by its c_pointer
    VA_LIST,    // a variadic argument list, by its argument_pointer
    STRUCTURE,  // a structure object, by value from its ensured block
  };
  // How a packed call writes one item into the argument words (see PACK_FROM).
  enum class WORDS : uint8_t {
    POINTER = 0,  // a pointer or array object's c_pointer
    ONE = 1,      // a 32-bit value as it is; ONE to THREE stand for their number of words
    TWO = 2,      // a 64-bit value as it is
    THREE = 3,    // a long double as it is
    SIGNED_8,     // an 8-bit or 16-bit value widened to a word as C widens it
    UNSIGNED_8,
    SIGNED_16,
    UNSIGNED_16,
  };

  ffi_type* rtype = nullptr;
  int32_t count = 0;  // the tuple type's item count
  // Set when every item is a value or a pointer object (the common signatures), with bit i - 1
  // of `pointer_items` set for a pointer item i: such a plan is filled without the general
  // dispatch on `passes`.
  bool values_and_pointers = false;
  uint32_t pointer_items = 0;
  // A plan of values and pointers with PACK_FROM to STACK_ITEMS items is packed (the forms
  // WORDS and PACKED below). The i386 C convention puts every argument in the stack argument
  // area, in order, each at the next word: a value of 8 or 16 bits widened to a word, 32 bits
  // as they are, 64 and 96 bits in two and three words. A packed call writes those words itself
  // (`words` says how for each item) and hands libffi the whole area as one structure argument
  // of `packed_bytes` bytes (`block_type`, the one argument type of `cif`), which libffi copies
  // to the very same place: one copy instead of libffi's walk over every argument.
  static constexpr int32_t PACK_FROM = 2;

  // How a planned call fills its arguments, decided when the plan is made.
  enum class FORM : uint8_t {
    NO_ITEM_OR_VALUE,  // no item, or one value passed from its storage in the tuple
    ONE_POINTER,       // one pointer object, passed by its c_pointer
    WORDS,             // packed, every item one word
    PACKED,            // packed, items of any width
    ON_STACK,          // up to STACK_ITEMS items, some a list or a structure: fill_planned
    LARGE,             // more than STACK_ITEMS items: execute_unplanned with the plan
  };
  FORM form = FORM::LARGE;
  int32_t packed_bytes = 0;
  std::vector<WORDS> words;
  ffi_type block_type{};
  ffi_cif cif{};
  std::vector<ffi_type*> types;  // the items' libffi types (packed: the cif's is block_type)
  std::vector<PASS> passes;
  const NM_CALL_PLAN* next = nullptr;  // the plan for another result type of the same tuple type
};

namespace {

using PASS = NM_CALL_PLAN::PASS;
using WORDS = NM_CALL_PLAN::WORDS;

// The arguments of one call as libffi takes them: value addresses, the slots that pointer-like
// objects pass their address through, and (for a call that prepares its own call interface) the
// libffi types and passing of each item. Up to STACK_ITEMS arguments live in the object itself,
// on the caller's stack; more take one heap block.
class CALL_ARGUMENTS {
 public:
  static constexpr int32_t STACK_ITEMS = 8;

  explicit CALL_ARGUMENTS(int32_t n) {
    if (n > STACK_ITEMS) {
      const auto count = static_cast<size_t>(n);
      heap_ = std::malloc((3 * sizeof(void*) + sizeof(PASS)) * count);
      if (heap_ == nullptr) throw std::bad_alloc();
      values_ = static_cast<void**>(heap_);
      slots_ = values_ + n;
      types_ = reinterpret_cast<ffi_type**>(slots_ + n);
      passes_ = reinterpret_cast<PASS*>(types_ + n);
    }
  }
  ~CALL_ARGUMENTS() {
    if (heap_ != nullptr) std::free(heap_);
  }
  CALL_ARGUMENTS(const CALL_ARGUMENTS&) = delete;
  CALL_ARGUMENTS& operator=(const CALL_ARGUMENTS&) = delete;

  void** values() { return values_; }
  ffi_type** types() { return types_; }
  PASS* passes() { return passes_; }
  // Item i's value is `address`, passed through slot i, which stays put until the call returns.
  void pass_address(int32_t i, void* address) {
    slots_[i - 1] = address;
    values_[i - 1] = &slots_[i - 1];
  }
  void pass_at(int32_t i, void* value) { values_[i - 1] = value; }

 private:
  void* stack_values_[STACK_ITEMS];
  void* stack_slots_[STACK_ITEMS];
  ffi_type* stack_types_[STACK_ITEMS];
  PASS stack_passes_[STACK_ITEMS];
  void* heap_ = nullptr;
  void** values_ = stack_values_;
  void** slots_ = stack_slots_;
  ffi_type** types_ = stack_types_;
  PASS* passes_ = stack_passes_;
};

const NM_CALL_PLAN* find_plan(const NM_TUPLE_TYPE& type, ffi_type* rtype) {
  const NM_CALL_PLAN* plan = type.call_plans();
  while (plan != nullptr && plan->rtype != rtype) plan = plan->next;
  return plan;
}

[[noreturn]] void refuse(const NM_TUPLE& args, int32_t i) {
  fail("ffi_execute", args.item_type(i).name);
}

// Item i as the structure object a plan or a classification passes by value, or null.
NM_CLASS* as_structure(NM_ANY* object) {
  return object != nullptr && object->generating_type().has(NM_TYPE_STRUCTURE)
             ? dynamic_cast<NM_CLASS*>(object)
             : nullptr;
}

// Fills `arguments` for `args` as `plan` (not packed) says; false when a structure object of
// another size than planned is met (nothing is called then). An item that cannot be passed
// raises.
template <class ARGUMENTS>
[[gnu::always_inline]] inline bool fill_planned(const NM_CALL_PLAN& plan, const NM_TUPLE& args,
                                                ARGUMENTS& arguments) {
  const int32_t n = plan.count;
  if (plan.values_and_pointers) [[likely]] {
    // The item storage and the pointer bits read once: the stores into `arguments` could
    // otherwise be taken to change them.
    const NM_TUPLE_ITEM* const items = args.known_items();
    uint32_t pointers = plan.pointer_items;
    for (int32_t i = 1; i <= n; ++i, pointers >>= 1) {
      const NM_TUPLE_ITEM& item = items[i - 1];
      if ((pointers & 1u) != 0) {
        // The item's class is a pointer class, so its object is a pointer or array object.
        const auto* pointer = static_cast<const NM_POINTER_BASE*>(item.object);
        if (pointer == nullptr) [[unlikely]] refuse(args, i);
        arguments.pass_address(i, pointer->c_pointer);
      } else {
        arguments.pass_at(i, const_cast<unsigned char*>(item.value));
      }
    }
    return true;
  }
  const PASS* const passes = plan.passes.data();
  for (int32_t i = 1; i <= n; ++i) {
    switch (passes[i - 1]) {
      case PASS::VALUE:
        arguments.pass_at(i, args.value_address(i));
        break;
      case PASS::POINTER: {
        // The item's class is a pointer class, so its object is a pointer or array object.
        const auto* pointer = static_cast<const NM_POINTER_BASE*>(args.known_reference(i));
        if (pointer == nullptr) refuse(args, i);
        arguments.pass_address(i, pointer->c_pointer);
        break;
      }
      case PASS::VA_LIST: {
        auto* list = dynamic_cast<NM_VA_LIST*>(args.known_reference(i));
        if (list == nullptr) refuse(args, i);
        arguments.pass_address(i, list->argument_pointer());
        break;
      }
      case PASS::STRUCTURE: {
        NM_CLASS* structure = as_structure(args.known_reference(i));
        if (structure == nullptr) refuse(args, i);
        if (static_cast<size_t>(structure->c_struct_size()) !=
            plan.types[static_cast<size_t>(i - 1)]->size) {
          return false;
        }
        arguments.pass_at(i, structure->ensured_c_pointer());
        break;
      }
    }
  }
  return true;
}

// The argument words of a packed call of up to STACK_ITEMS items, on the caller's stack.
struct PACKED_ARGUMENTS {
  alignas(8) unsigned char block[CALL_ARGUMENTS::STACK_ITEMS * REAL_96::SIZE];
  void* values[1] = {block};
};

// Writes the argument words of `args` into `block` for a plan of the form WORDS: each item one
// word, a pointer object's address (bit i - 1 of `pointer_items` set) or a 32-bit value. The
// loop is unrolled (at most STACK_ITEMS words), so that each word is written by code of its own
// with its own branch on the count. A null pointer object raises.
[[gnu::always_inline]] inline void fill_words(const NM_CALL_PLAN& plan, const NM_TUPLE& args,
                                              unsigned char* block) {
  static_assert(NM_CALL_PLAN::PACK_FROM == 2 && CALL_ARGUMENTS::STACK_ITEMS == 8);
  const NM_TUPLE_ITEM* const items = args.known_items();
  const uint32_t pointers = plan.pointer_items;
  auto put = [&](int32_t i) {
    if (((pointers >> i) & 1u) != 0) {
      const auto* pointer = static_cast<const NM_POINTER_BASE*>(items[i].object);
      if (pointer == nullptr) [[unlikely]] refuse(args, i + 1);
      std::memcpy(block + 4 * i, &pointer->c_pointer, 4);
    } else {
      std::memcpy(block + 4 * i, items[i].value, 4);
    }
  };
  const int32_t n = plan.count;
  put(0);
  put(1);
#pragma GCC unroll 8
  for (int32_t i = 2; i < CALL_ARGUMENTS::STACK_ITEMS; ++i) {
    if (i == n) return;
    put(i);
  }
}

// Writes the argument words of `args` into `block` as the packed `plan` says. A null pointer
// object raises.
[[gnu::always_inline]] inline void fill_packed(const NM_CALL_PLAN& plan, const NM_TUPLE& args,
                                               unsigned char* block) {
  const NM_TUPLE_ITEM* const items = args.known_items();
  const int32_t n = plan.count;
  unsigned char* at = block;
  auto put_bytes = [&at](const void* bytes, size_t count) {
    std::memcpy(at, bytes, count);
    at += count;
  };
  auto put_word = [&put_bytes](uint32_t word) { put_bytes(&word, sizeof word); };
  // The address of item i's pointer object; a null object raises.
  auto pointer_word = [&](int32_t i) {
    const auto* pointer = static_cast<const NM_POINTER_BASE*>(items[i].object);
    if (pointer == nullptr) [[unlikely]] refuse(args, i + 1);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer->c_pointer));
  };
  if (plan.form == NM_CALL_PLAN::FORM::WORDS) [[likely]] {
    fill_words(plan, args, block);
    return;
  }
  const WORDS* const words = plan.words.data();
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char* value = items[i].value;
    switch (words[i]) {
      case WORDS::POINTER:
        put_word(pointer_word(i));
        break;
      case WORDS::ONE:
      case WORDS::TWO:
      case WORDS::THREE:
        put_bytes(value, 4 * static_cast<size_t>(words[i]));
        break;
      case WORDS::SIGNED_8:
        put_word(static_cast<uint32_t>(int32_t{static_cast<int8_t>(value[0])}));
        break;
      case WORDS::UNSIGNED_8:
        put_word(value[0]);
        break;
      case WORDS::SIGNED_16: {
        int16_t v;
        std::memcpy(&v, value, sizeof v);
        put_word(static_cast<uint32_t>(int32_t{v}));
        break;
      }
      case WORDS::UNSIGNED_16: {
        uint16_t v;
        std::memcpy(&v, value, sizeof v);
        put_word(v);
        break;
      }
    }
  }
}

// How a packed call writes an item of libffi type `type` (a basic type or a pointer).
WORDS words_of(const ffi_type* type) {
  switch (type->type) {
    case FFI_TYPE_POINTER: return WORDS::POINTER;
    case FFI_TYPE_SINT8: return WORDS::SIGNED_8;
    case FFI_TYPE_UINT8: return WORDS::UNSIGNED_8;
    case FFI_TYPE_SINT16: return WORDS::SIGNED_16;
    case FFI_TYPE_UINT16: return WORDS::UNSIGNED_16;
    default: break;
  }
  return type->size == 12 ? WORDS::THREE : type->size == 8 ? WORDS::TWO : WORDS::ONE;
}

// Keeps the call interface of a call just made for every later call with this tuple type and
// result type, when every item's passing follows from the tuple type: a pointer-class item
// always holds a pointer object, a list item a list, a structure-class item a structure (whose
// size each call checks). The structure descriptors then stay with the plan.
void keep_plan(const NM_TUPLE_TYPE& tuple_type, ffi_type* rtype, ffi_type* const* types,
               const PASS* passes, STRUCT_TYPES& structures) {
  const int32_t n = tuple_type.count();
  for (int32_t i = 1; i <= n; ++i) {
    const NM_TYPE& declared = tuple_type.item_type(i);
    const PASS pass = passes[i - 1];
    const bool follows = pass == PASS::VALUE ||
                         (pass == PASS::POINTER && declared.has(NM_TYPE_POINTER)) ||
                         (pass == PASS::VA_LIST && &declared == &NM_VA_LIST::static_type()) ||
                         (pass == PASS::STRUCTURE && declared.has(NM_TYPE_STRUCTURE));
    if (!follows) return;
  }
  if (find_plan(tuple_type, rtype) != nullptr) return;  // kept by a nested call, or sizes differ

  auto plan = std::make_unique<NM_CALL_PLAN>();
  plan->rtype = rtype;
  plan->count = n;
  plan->types.assign(types, types + n);
  plan->passes.assign(passes, passes + n);
  plan->values_and_pointers = n <= 32;
  for (int32_t i = 1; i <= n && plan->values_and_pointers; ++i) {
    if (passes[i - 1] == PASS::POINTER) {
      plan->pointer_items |= 1u << (i - 1);
    } else if (passes[i - 1] != PASS::VALUE) {
      plan->values_and_pointers = false;
    }
  }
  ffi_type** cif_types = plan->types.data();
  unsigned cif_count = static_cast<unsigned>(n);
  const bool packed = plan->values_and_pointers && n >= NM_CALL_PLAN::PACK_FROM &&
                     n <= CALL_ARGUMENTS::STACK_ITEMS;
  bool one_word_items = true;
  if (packed) {
    for (int32_t i = 0; i < n; ++i) {
      const ffi_type* type = types[i];
      plan->words.push_back(words_of(type));
      one_word_items = one_word_items &&
                       (plan->words.back() == WORDS::POINTER || plan->words.back() == WORDS::ONE);
      plan->packed_bytes += static_cast<int32_t>((type->size + 3) / 4 * 4);
    }
    plan->block_type.size = static_cast<size_t>(plan->packed_bytes);
    plan->block_type.alignment = ffi_type_sint32.alignment;
    plan->block_type.type = FFI_TYPE_STRUCT;
    plan->block_type.elements = nullptr;
    plan->types.push_back(&plan->block_type);
    cif_types = &plan->types.back();
    cif_count = 1;
  }
  using FORM = NM_CALL_PLAN::FORM;
  if (n > CALL_ARGUMENTS::STACK_ITEMS) {
    plan->form = FORM::LARGE;
  } else if (packed) {
    plan->form = one_word_items ? FORM::WORDS : FORM::PACKED;
  } else if (n == 1 && passes[0] == PASS::POINTER) {
    plan->form = FORM::ONE_POINTER;
  } else if (n == 0 || (n == 1 && passes[0] == PASS::VALUE)) {
    plan->form = FORM::NO_ITEM_OR_VALUE;
  } else {
    plan->form = FORM::ON_STACK;
  }
  if (ffi_prep_cif(&plan->cif, FFI_SYSV, cif_count, rtype, cif_types) != FFI_OK) {
    nm_fatal_stop("ffi_prep_cif failed!");
  }
  structures.made.clear();  // now the plan's
  plan->next = tuple_type.call_plans();
  tuple_type.set_call_plans(plan.release());
}

// The arguments of a planned call of up to STACK_ITEMS items, on the caller's stack.
struct STACK_ARGUMENTS {
  void* values[CALL_ARGUMENTS::STACK_ITEMS];
  void* slots[CALL_ARGUMENTS::STACK_ITEMS];
  void pass_address(int32_t i, void* address) {
    slots[i - 1] = address;
    values[i - 1] = &slots[i - 1];
  }
  void pass_at(int32_t i, void* value) { values[i - 1] = value; }
};

// The libffi call of a signature without a kept call interface usable for this call
// (`known_plan`, when there is one, is the kept one): classifies the items, prepares the call
// interface, calls, and keeps the interface for later calls where the tuple type decides every
// item's passing.
[[gnu::noinline]] void execute_unplanned(const NM_ROUTINE& routine, const NM_TUPLE& args,
                                         ffi_type* rtype, void* rvalue,
                                         const NM_CALL_PLAN* known_plan) {
  const int32_t n = args.count();
  CALL_ARGUMENTS arguments(n);
  if (const NM_CALL_PLAN* plan = known_plan) {
    // Only plans of the forms LARGE and ON_STACK come here.
    if (fill_planned(*plan, args, arguments)) {
      ffi_call(const_cast<ffi_cif*>(&plan->cif), FFI_FN(routine.c_pointer), rvalue,
               arguments.values());
      return;
    }
    // A structure of another size than planned: this call prepares its own call interface.
  }

  // Classify every item by its kind and its object, as the first call of a signature does.
  ffi_type** types = arguments.types();
  PASS* passes = arguments.passes();
  STRUCT_TYPES structures;
  for (int32_t i = 1; i <= n; ++i) {
    ffi_type*& type = types[i - 1];
    PASS& pass = passes[i - 1];
    const NM_ITEM_KIND kind = args.kind(i);
    if (kind != K::REFERENCE) {
      type = ffi_type_of(kind);
      if (type == nullptr) refuse(args, i);
      pass = PASS::VALUE;
      arguments.pass_at(i, args.value_address(i));
      continue;
    }
    NM_ANY* object = args.reference(i);
    if (auto* pointer = as_pointer(object)) {
      type = &ffi_type_pointer;
      pass = PASS::POINTER;
      arguments.pass_address(i, pointer->c_pointer);
    } else if (auto* structure = dynamic_cast<NM_CLASS*>(object)) {
      structures.made.push_back(NM_ROUTINE::new_struct_ffi_type(structure->c_struct_size()));
      type = structures.made.back();
      pass = PASS::STRUCTURE;
      arguments.pass_at(i, structure->ensured_c_pointer());
    } else if (auto* list = dynamic_cast<NM_VA_LIST*>(object)) {
      type = &ffi_type_pointer;
      pass = PASS::VA_LIST;
      arguments.pass_address(i, list->argument_pointer());
    } else {
      refuse(args, i);
    }
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_SYSV, static_cast<unsigned>(n), rtype, types) != FFI_OK) {
    nm_fatal_stop("ffi_prep_cif failed!");
  }
  ffi_call(&cif, FFI_FN(routine.c_pointer), rvalue, arguments.values());
  keep_plan(args.tuple_type(), rtype, types, passes, structures);
}

// The planned call of one pointer object, passed by its c_pointer; a null object raises.
[[gnu::always_inline]] inline void call_one_pointer(const NM_ROUTINE& routine, const NM_CALL_PLAN& plan,
                                                    const NM_TUPLE& args, void* rvalue) {
  const auto* pointer = static_cast<const NM_POINTER_BASE*>(args.known_items()[0].object);
  if (pointer == nullptr) [[unlikely]] refuse(args, 1);
  void* slot = pointer->c_pointer;
  void* values[1] = {&slot};
  ffi_call(const_cast<ffi_cif*>(&plan.cif), FFI_FN(routine.c_pointer), rvalue, values);
}

// ffi_execute: the planned call of a signature seen before, inline at every call operation;
// everything else (a first call, more than STACK_ITEMS arguments, a structure of another size
// than planned) in execute_unplanned.
[[gnu::always_inline]] inline void execute(const NM_ROUTINE& routine, const NM_TUPLE& args,
                                           ffi_type* rtype, void* rvalue) {
  using FORM = NM_CALL_PLAN::FORM;
  const NM_CALL_PLAN* plan = find_plan(args.tuple_type(), rtype);
  if (plan != nullptr) [[likely]] {
    ffi_cif* const cif = const_cast<ffi_cif*>(&plan->cif);
    switch (plan->form) {
      case FORM::NO_ITEM_OR_VALUE: {
        // libffi reads no value of a call without arguments.
        void* values[1] = {plan->count == 0 ? nullptr
                                            : const_cast<unsigned char*>(args.known_items()[0].value)};
        ffi_call(cif, FFI_FN(routine.c_pointer), rvalue, values);
        return;
      }
      case FORM::ONE_POINTER:
        call_one_pointer(routine, *plan, args, rvalue);
        return;
      case FORM::WORDS:
      case FORM::PACKED: {
        PACKED_ARGUMENTS arguments;
        fill_packed(*plan, args, arguments.block);
        ffi_call(cif, FFI_FN(routine.c_pointer), rvalue, arguments.values);
        return;
      }
      case FORM::ON_STACK: {
        STACK_ARGUMENTS arguments;
        if (fill_planned(*plan, args, arguments)) {
          ffi_call(cif, FFI_FN(routine.c_pointer), rvalue, arguments.values);
          return;
        }
        break;  // a structure of another size than planned
      }
      case FORM::LARGE:
        break;
    }
  }
  execute_unplanned(routine, args, rtype, rvalue, plan);
}

}  // namespace

void NM_ROUTINE::ffi_execute(const NM_TUPLE& args, ffi_type* rtype, void* rvalue) const {
  execute(*this, args, rtype, rvalue);
}

void NM_ROUTINE::c_procedure_call(const NM_TUPLE& args) const {
  execute(*this, args, &ffi_type_void, nullptr);
}

namespace {

// Every C int call but that of one pointer object (c_integer_32_call's own path) and those of
// one-word items (words_integer_32_call): apart, so that the call of one pointer (strlen and its
// kind) keeps a small frame.
[[gnu::noinline]] int32_t other_integer_32_call(const NM_ROUTINE& routine, const NM_TUPLE& args) {
  int32_t result = 0;
  execute(routine, args, &ffi_type_sint32, &result);
  return result;
}

// The C int call of a kept call interface of the form WORDS (two to eight one-word items, as
// sprintf's buffer, format and value): apart too, in a frame of its own argument words.
[[gnu::noinline]] int32_t words_integer_32_call(const NM_ROUTINE& routine, const NM_TUPLE& args,
                                                const NM_CALL_PLAN& plan) {
  alignas(8) unsigned char block[CALL_ARGUMENTS::STACK_ITEMS * 4];
  void* values[1] = {block};
  fill_words(plan, args, block);
  int32_t result = 0;
  ffi_call(const_cast<ffi_cif*>(&plan.cif), FFI_FN(routine.c_pointer), &result, values);
  return result;
}

}  // namespace

int32_t NM_ROUTINE::c_integer_32_call(const NM_TUPLE& args) const {
  const NM_CALL_PLAN* plan = find_plan(args.tuple_type(), &ffi_type_sint32);
  if (plan != nullptr && plan->form == NM_CALL_PLAN::FORM::ONE_POINTER) [[likely]] {
    int32_t result = 0;
    call_one_pointer(*this, *plan, args, &result);
    return result;
  }
  if (plan != nullptr && plan->form == NM_CALL_PLAN::FORM::WORDS) {
    return words_integer_32_call(*this, args, *plan);
  }
  return other_integer_32_call(*this, args);
}

void NM_ROUTINE::c_pointer_call(const NM_TUPLE& args, NM_VOID_POINTER& answer) const {
  void* result = nullptr;
  execute(*this, args, &ffi_type_pointer, &result);
  answer.make_from_pointer(result);
}

void NM_ROUTINE::converted_procedure_call(const NM_TUPLE& args) const {
  if (routine != nullptr) {
    NM_OPERANDS operands = create_args(args);
    routine->call(*operands.tuple);
    return;
  }
  c_procedure_call(args);
}

int32_t NM_ROUTINE::converted_integer_32_call(const NM_TUPLE& args) const {
  if (routine != nullptr && routine->answers_integer_32()) {
    NM_OPERANDS operands = create_args(args);
    return routine->call_for_integer_32(*operands.tuple);
  }
  return c_integer_32_call(args);
}

void NM_ROUTINE::converted_pointer_call(const NM_TUPLE& args, NM_VOID_POINTER& answer) const {
  if (routine != nullptr && routine->answers_pointer()) {
    NM_OPERANDS operands = create_args(args);
    routine->call_for_pointer(*operands.tuple, answer);
    return;
  }
  c_pointer_call(args, answer);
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
