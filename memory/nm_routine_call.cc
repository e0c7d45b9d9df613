// NM_ROUTINE's libffi calls: the call of a C address with the items of an argument tuple, and
// the calls of a routine object whose arguments must be converted first.
//
// Design. A call's interface (libffi types, how each item is passed) depends on the argument
// tuple's type and the result type alone, so it is prepared on the first call and kept for the
// run (NM_CALL_PLAN, chained from the tuple type). Each fast path below is listed with the
// benchmark case (bench/) that shows the cost it removes; change one only with its case:
// - The kept interface is found from the tuple type in one step (no ffi_prep_cif, no walk over
//   the items' objects per call), and the planned call is inline in every call operation
//   (execute), with everything unusual out of line (execute_unplanned): every libffi case,
//   routine_bench BM_StrlenCall and BM_EightArgumentCall, system_bench BM_Sprintf, bson_read_bench
//   BM_Print.
// - The form of a kept interface is chosen when it is made, so a call fills its arguments with
//   no dispatch per item:
//   - NO_ITEM_OR_VALUE (no item, or one value from its storage in the tuple): a C hook of no
//     argument (the object id's counter and fuzz hooks, when set to a C function); no case of
//     its own: it is ONE_POINTER's twin for a value, with no slot to fill.
//   - ONE_POINTER (one pointer object by its c_pointer): BM_StrlenCall, and the one-piece
//     printf calls of BM_Print (tab, newline and the fixed texts).
//   - WORDS (2 to 8 one-word items written as the i386 stack image and handed to libffi as one
//     block, each word by code of its own): BM_EightArgumentCall, BM_Sprintf (buffer, format,
//     value), the header and text pieces of BM_Print.
//   - PACKED (the same block for items of any width: 8 and 16 bits widened, 64 bits, long
//     doubles): no case of its own; it shares the block and the one-structure call with WORDS.
//   - ON_STACK (up to 8 items, some a list or a structure) and LARGE (more than 8 items): the
//     general fills, with arguments on the stack up to 8 items (no allocation per call).
// - A C int call (c_integer_32_call) takes the ONE_POINTER form in its own small frame and the
//   WORDS form in a frame of its own argument words (words_integer_32_call), every other form
//   out of line (other_integer_32_call), so that strlen's call keeps a small frame:
//   BM_StrlenCall and BM_Sprintf.
#include "memory/nm_routine.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "memory/nm_class.h"
#include "memory/nm_routine_internal.h"
#include "memory/nm_va_list.h"

namespace {

using K = NM_ITEM_KIND;
using nm_routine_internal::fail;
using nm_routine_internal::ffi_type_of;

// The structure type records made for one call, freed after it.
struct STRUCT_TYPES {
  std::vector<ffi_type*> made;
  ~STRUCT_TYPES() {
    for (ffi_type* type : made) std::free(type);
  }
};

// The object as a pointer or array object (of any element type), or null. Only the pointer
// family carries the NM_TYPE_POINTER flag, so the flag is tested before any cast.
NM_POINTER_BASE* as_pointer(NM_ANY* object) {
  if (object == nullptr || !object->generating_type().has(NM_TYPE_POINTER)) return nullptr;
  return static_cast<NM_POINTER_BASE*>(object);
}

}  // namespace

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
        if (pointer == nullptr) [[unlikely]]
          refuse(args, i);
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
      if (pointer == nullptr) [[unlikely]]
        refuse(args, i + 1);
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
    if (pointer == nullptr) [[unlikely]]
      refuse(args, i + 1);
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
    case FFI_TYPE_POINTER:
      return WORDS::POINTER;
    case FFI_TYPE_SINT8:
      return WORDS::SIGNED_8;
    case FFI_TYPE_UINT8:
      return WORDS::UNSIGNED_8;
    case FFI_TYPE_SINT16:
      return WORDS::SIGNED_16;
    case FFI_TYPE_UINT16:
      return WORDS::UNSIGNED_16;
    default:
      break;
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
  const bool packed =
      plan->values_and_pointers && n >= NM_CALL_PLAN::PACK_FROM && n <= CALL_ARGUMENTS::STACK_ITEMS;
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
[[gnu::always_inline]] inline void call_one_pointer(const NM_ROUTINE& routine,
                                                    const NM_CALL_PLAN& plan, const NM_TUPLE& args,
                                                    void* rvalue) {
  const auto* pointer = static_cast<const NM_POINTER_BASE*>(args.known_items()[0].object);
  if (pointer == nullptr) [[unlikely]]
    refuse(args, 1);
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
        void* values[1] = {
            plan->count == 0 ? nullptr : const_cast<unsigned char*>(args.known_items()[0].value)};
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
