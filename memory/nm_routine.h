// NM_ROUTINE: the system's value for a C function pointer, and the pointer and array classes
// whose elements are function pointers (NM_ROUTINE_POINTER, NM_ROUTINE_ARRAY).
//
// An NM_ROUTINE comes in two forms:
// - made from a C address (printf, sprintf, a null hook): its calls go through libffi, with the
//   argument types taken from the kinds of the argument tuple's items;
// - made from a routine object of the system (make_from_routine): it also carries a C-callable
//   closure address that runs the routine when C calls it, but the system's own calls run the
//   routine object directly with the arguments fitted to its operands (create_args).
// A process-wide registry maps every closure address to its routine object, so an NM_ROUTINE
// later made from that address (by make_from_pointer, make_from_other or an element read of an
// NM_ROUTINE_ARRAY) finds the routine again.
//
// A function pointer is itself a pointer over an element of any type, but its elements have no
// meaning: element_size, item_at, put_at and plus each fail a check. An NM_ROUTINE owns no C
// memory; closures are never freed.
//
// The routine itself and its registry are in nm_routine.cc, its libffi calls in
// nm_routine_call.cc, its closures in nm_closure.cc.
#ifndef BRINDLE_MEMORY_NM_ROUTINE_H
#define BRINDLE_MEMORY_NM_ROUTINE_H

#include <ffi.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "memory/nm_array.h"
#include "memory/nm_pointer.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"

// The user data of one closure (defined with the closures, in nm_closure.cc).
struct NM_CLOSURE_DATA;

// The operand tuple of a routine call: the caller's own tuple, or a new one held here.
struct NM_OPERANDS {
  const NM_TUPLE* tuple = nullptr;
  std::unique_ptr<NM_TUPLE> made;  // set when `tuple` was made for this call
};

class NM_ROUTINE : public NM_POINTER<void> {
 public:
  // Closure code addresses to the routine objects they run; created on first use, kept for the
  // run, never shrinks. Filled by make_from_routine alone (it also keeps the range of the
  // registered addresses, so that a lookup of any other address costs two comparisons).
  using REGISTRY = std::unordered_map<void*, std::shared_ptr<NM_ROUTINE_OBJECT>>;

  static const NM_TYPE& static_type();
  const NM_TYPE& generating_type() const override { return static_type(); }

  std::shared_ptr<NM_ROUTINE_OBJECT> routine;  // the routine behind the pointer; null for plain C

  // Creation from a routine object: routine := r, c_pointer := a new closure that runs r when C
  // calls it (create_c_function_pointer), registered under that address; byte_count 0. Every
  // call makes a new closure. A null r raises "Feature call on void target.".
  void make_from_routine(std::shared_ptr<NM_ROUTINE_OBJECT> r);

  // Calls. `args` holds the C arguments in order (for a variadic C function the fixed ones,
  // then the variadic ones); it must stay where it is until the call returns.
  //
  // No result. With a routine object, runs it on create_args(args); otherwise calls c_pointer
  // through libffi.
  //
  // A tuple whose type is exactly the routine's operand tuple type (a tuple built from values
  // of the declared operand classes) reaches the routine object as it is, with one dispatch.
  void procedure_call(const NM_TUPLE& args) const {
    if (routine == nullptr) {
      c_procedure_call(args);
    } else if (&args.tuple_type() == routine->exact_argument_type()) {
      routine->call(args);
    } else {
      converted_procedure_call(args);
    }
  }
  // With a routine object that is a function answering INTEGER_32, runs it and answers its
  // result; otherwise calls c_pointer through libffi for a C int (which, for a routine object
  // of another kind, enters it through its closure).
  int32_t integer_32_call(const NM_TUPLE& args) const {
    if (routine == nullptr) return c_integer_32_call(args);
    if (routine->answers_integer_32() && &args.tuple_type() == routine->exact_argument_type()) {
      return routine->call_for_integer_32(args);
    }
    return converted_integer_32_call(args);
  }
  // With a routine object that is a function answering an NM pointer object, runs it and
  // answers that object's address and extent as they are (the object itself stays available as
  // routine->result_object()); a null answer gives a null pointer of unknown extent. Otherwise
  // calls c_pointer through libffi and answers the C result as a void pointer of unknown
  // extent (null included).
  NM_VOID_POINTER pointer_call(const NM_TUPLE& args) const {
    NM_VOID_POINTER answer;
    pointer_call_into(args, answer);
    return answer;
  }

  // The calls above with the arguments given as C++ values, for a call site that knows the
  // signature the routine is declared with (SIGNATURE, as given to nm_routine_object): a routine
  // object of exactly that signature runs on the values directly, with no argument tuple, and
  // keeps its result as a tuple call does; any other routine (another signature, a variadic
  // one, a C address) gets procedure_call / pointer_call of nm_tuple(values...).
  template <class SIGNATURE, class... V>
  void procedure_call_as(V&&... values) const {
    if (routine != nullptr && routine->has_direct_entry<SIGNATURE>()) [[likely]] {
      routine->known_direct_entry<SIGNATURE>()(*routine, nullptr, std::forward<V>(values)...);
    } else {
      procedure_call(nm_tuple(std::forward<V>(values)...));
    }
  }
  // REQUIRES: SIGNATURE answers a pointer object.
  template <class SIGNATURE, class... V>
  NM_VOID_POINTER pointer_call_as(V&&... values) const {
    using R = typename nm_routine_detail::DIRECT<SIGNATURE>::RESULT_TYPE;
    static_assert(std::is_base_of_v<NM_POINTER_BASE, R>, "a routine answering a pointer object");
    NM_VOID_POINTER answer;  // the one answer of both paths, built in the caller's result
    if (routine != nullptr && routine->has_direct_entry<SIGNATURE>()) [[likely]] {
      routine->known_direct_entry<SIGNATURE>()(*routine, &answer, std::forward<V>(values)...);
    } else {
      pointer_call_into(nm_tuple(std::forward<V>(values)...), answer);
    }
    return answer;
  }

  // Calls c_pointer through libffi (ABI FFI_SYSV) with the arguments of `args` and result type
  // `rtype`, leaving the result in `rvalue` (null for none). Basic items are passed by the
  // address of their value inside the tuple; pointer and array objects and NM_VA_LIST by their
  // address (c_pointer, argument_pointer); structure objects by value from their ensured block;
  // long doubles as ffi_type_longdouble. A 32-bit real is passed as a float, also to variadic
  // C functions. An item that cannot be passed (a character, a raw address, a null reference,
  // an object of another class) raises "NM_ROUTINE.ffi_execute: " and its declared type name;
  // a call interface that libffi refuses is a fatal stop ("ffi_prep_cif failed!"). The call
  // interface of each argument tuple type and result type is prepared on its first call and
  // kept for the run; up to 8 arguments live on the stack (more take one block, freed before
  // the call returns). A kept call of 2 to 8 values and pointers writes the argument words
  // itself and hands them to libffi as one block (the i386 stack image of the same arguments).
  void ffi_execute(const NM_TUPLE& args, ffi_type* rtype, void* rvalue) const;

  // The operand tuple for calling `routine` with these C arguments: `args` itself when it
  // already conforms to the routine's operand tuple type (for a variadic routine: a one-item
  // tuple around it); otherwise a new tuple whose pointer arguments are re-typed to the
  // declared pointer classes (same address and extent). REQUIRES: a routine object, and `args`
  // holding at least the declared (fixed) operands (failed checks). An argument that cannot be
  // converted raises "NM_ROUTINE.create_args: " and the declared type name.
  NM_OPERANDS create_args(const NM_TUPLE& args) const;

  // A libffi structure type record for passing `c_struct_size` bytes by value: malloc'ed,
  // alignment 4, FFI_TYPE_STRUCT, no element list. The caller frees it.
  static ffi_type* new_struct_ffi_type(int32_t c_struct_size);

  // Closures.
  //
  // The C entry point for `routine`: chooses the libffi return type from the routine's kind
  // and result type ("NM_ROUTINE.create_c_function_pointer: " and the type name for a result
  // with no C form), makes the user data record and answers new_raw_closure.
  void* create_c_function_pointer() const;
  // A libffi raw closure (FFI_SYSV, no declared argument, return type `rtype`) that runs
  // closure_dispatch with `user_data`; answers its code address. The record, closure and call
  // interface are kept for the run. libffi refusals are fatal stops ("ffi_closure_alloc
  // failed", "ffi_prep_cif failed", "ffi_prep_raw_closure_loc failed").
  static void* new_raw_closure(NM_CLOSURE_DATA* user_data, ffi_type* rtype);
  // The handler libffi runs when C calls a closure: runs the callback entry of the user data
  // on its NM_ROUTINE with the result area and the raw argument block.
  static void closure_dispatch(ffi_cif* cif, void* result, ffi_raw* raw, void* user_data);
  // Runs `routine` for one C call: decodes the operands from the raw argument block of the
  // caller's stack arguments (4-byte slots, 8 for 64-bit values, structures in place rounded
  // up to 4; for a variadic routine an NM_VA_LIST over the rest), runs the routine and writes
  // its result at the start of `result`. Nothing is written when it fails.
  void callback(void* result, void* raw) const;

  // The registry of closure addresses.
  static REGISTRY& routine_registry();

  [[noreturn]] int32_t element_size() const override { nm_check_failed(); }
  [[noreturn]] void item_at(int32_t) const { nm_check_failed(); }
  [[noreturn]] void put_at(const NM_ROUTINE&, int32_t) const { nm_check_failed(); }
  [[noreturn]] void plus(int32_t) const { nm_check_failed(); }

 protected:
  // Both creations find the routine registered under the address, if any; byte_count is 0 or
  // copied: no operation of a function pointer reads it.
  void creation_from_pointer(void* p) override {
    c_pointer = p;
    byte_count = 0;
    if (may_be_closure(p)) [[unlikely]] {
      routine = registered_routine(p);
    } else {
      routine.reset();
    }
  }
  void creation_from_other(const NM_POINTER_BASE& other) override;

 private:
  // The range of the closure addresses registered so far (empty while there is none): an
  // address outside it (every C library function, null) is no closure.
  static inline constinit uintptr_t lowest_closure_ = UINTPTR_MAX;
  static inline constinit uintptr_t highest_closure_ = 0;
  static bool may_be_closure(void* p) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    return address >= lowest_closure_ && address <= highest_closure_;
  }
  // The routine registered under p, or null.
  static std::shared_ptr<NM_ROUTINE_OBJECT> registered_routine(void* p);

  // pointer_call with its answer written into `answer`.
  void pointer_call_into(const NM_TUPLE& args, NM_VOID_POINTER& answer) const {
    if (routine == nullptr) {
      c_pointer_call(args, answer);
    } else if (routine->answers_pointer() && &args.tuple_type() == routine->exact_argument_type()) {
      routine->call_for_pointer(args, answer);
    } else {
      converted_pointer_call(args, answer);
    }
  }

  // The libffi calls of c_pointer, for a function pointer without a routine object.
  void c_procedure_call(const NM_TUPLE& args) const;
  int32_t c_integer_32_call(const NM_TUPLE& args) const;
  void c_pointer_call(const NM_TUPLE& args, NM_VOID_POINTER& answer) const;
  // The calls for every other case: arguments to convert, a variadic routine, or a routine
  // object of another kind than the call needs (libffi through its closure).
  void converted_procedure_call(const NM_TUPLE& args) const;
  int32_t converted_integer_32_call(const NM_TUPLE& args) const;
  void converted_pointer_call(const NM_TUPLE& args, NM_VOID_POINTER& answer) const;

  ffi_type* closure_return_type() const;
};

// Element row of the function-pointer pointers: slot i holds a 4-byte C address; a read makes a
// new NM_ROUTINE from it (so a stored closure address gives back its routine), a store writes
// v's c_pointer.
template <>
struct NM_ELEMENT<NM_ROUTINE> {
  using value_type = NM_ROUTINE;
  static constexpr int32_t SIZE = 4;
  static constexpr const char* STEM = "ROUTINE";
  static NM_ROUTINE read(const void* address) {
    void* stored;
    std::memcpy(&stored, address, sizeof stored);
    return nm_from_pointer<NM_ROUTINE>(stored);
  }
  static void write(void* address, const NM_ROUTINE& v) {
    std::memcpy(address, &v.c_pointer, sizeof v.c_pointer);
  }
};

using NM_ROUTINE_POINTER = NM_ELEMENT_POINTER<NM_ROUTINE>;
using NM_ROUTINE_ARRAY = NM_ARRAY<NM_ROUTINE_POINTER>;

// An NM_ROUTINE made from a routine object.
inline NM_ROUTINE nm_from_routine(std::shared_ptr<NM_ROUTINE_OBJECT> r) {
  NM_ROUTINE routine;
  routine.make_from_routine(std::move(r));
  return routine;
}

#endif
