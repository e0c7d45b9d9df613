// NM_VA_LIST: the system's C va_list, and the pointer and array classes whose elements are
// va_list slots (NM_VA_LIST_POINTER, NM_VA_LIST_ARRAY).
//
// A list made over the argument tuple of a call of a variadic routine object
// (nm_variadic_routine_object, make_from_arguments) lays the variadic arguments out, on first
// demand, in a malloc'ed image with the byte layout of an i386 va_list: each argument at the sum
// of the sizes of those before it, no padding, no alignment, no C default promotion (callers
// pass 32-bit integers for narrower ones and 64-bit reals for 32-bit reals where C reads them
// with va_arg). A list can also stand for a va_list
// value that came from C (make_from_pointer, set_direct_c_pointer).
//
// Lifetime: a list borrows its argument tuple, which must outlive it (as a C va_list lives
// within its variadic call). The image is held by the lists that hold it (a copy or a forwarded
// list made after the image exists shares it) and by the C slots the memory model stores it in:
// an element store of NM_VA_LIST_POINTER / NM_VA_LIST_ARRAY and a mirrored va_list field write
// (store_into) keep the image alive while that slot holds it, that is until the memory model
// stores another list into the same slot, so a stored list stays readable by vsnprintf after
// its list objects are gone. A list read from such a slot shares the slot's image, so storing
// it into another slot (`slots[1] = slots[0]`) keeps the image alive there as well. The image
// is freed when the last of these lets it go. A slot overwritten outside the memory model (by
// a C function), or a slot whose memory is freed, keeps the image until the memory model
// stores into that address again.
#ifndef BRINDLE_MEMORY_NM_VA_LIST_H
#define BRINDLE_MEMORY_NM_VA_LIST_H

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "memory/nm_array.h"
#include "memory/nm_pointer.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"

class NM_VA_LIST : public NM_ANY {
 public:
  static const NM_TYPE& static_type();
  const NM_TYPE& generating_type() const override { return static_type(); }

  const NM_TUPLE* args = nullptr;      // the variadic call's arguments, fixed ones first; null
                                       // for a list that comes from C
  int32_t va_start_index = 0;          // tuple index of the first variadic argument
  int32_t index = 0;                   // tuple index of the current argument (never moves)
  void* direct_c_pointer = nullptr;    // the C va_list value, for a list that came from C
  void* indirect_c_pointer = nullptr;  // the C slot direct_c_pointer was read from

  // The list of the variadic call with argument tuple `arguments` of the variadic routine
  // object `routine` (whose fixed arguments are its declared inner operand tuple). When the
  // first variadic argument is itself an NM_VA_LIST, this list becomes a copy of it, kept
  // results included (a function passing on the va_list it received). REQUIRES: a variadic
  // routine object (failed check).
  void make_from_arguments(const NM_TUPLE& arguments, const NM_ROUTINE_OBJECT& routine);
  // A list standing for the va_list value stored in the C slot at p; it shares the image that
  // the slot keeps alive, if any.
  void make_from_pointer(void* p);
  void set_direct_c_pointer(void* p) { direct_c_pointer = p; }

  // The image offsets: entry 1 (at [0]) is 0 and entry k + 1 is entry k plus the image size of
  // the k-th variadic argument; the last entry is the image size. Computed on first use and
  // kept; a failure is kept too and raised again on every later use. REQUIRES: args (failed
  // check). A boolean, character or raw-address argument raises "Unmatched inspect value.";
  // an object that is neither a pointer or array object nor a long double (null included)
  // raises "NM_VA_LIST.byte_offset".
  const std::vector<int32_t>& byte_offset() const;
  // The image address, or null when the image is empty; made on first use and kept like
  // byte_offset, whose failures it raises too. REQUIRES: args (failed check).
  void* va_list() const;
  // The va_list value handed to C: the image when the list has args, else direct_c_pointer.
  void* argument_pointer() const;
  // Writes argument_pointer into the 4-byte C slot at `slot`, which from then on keeps this
  // list's image alive (see the lifetime rule above).
  void store_into(void* slot) const;

 private:
  mutable std::optional<std::vector<int32_t>> offsets_;
  mutable std::exception_ptr offsets_failure_;
  mutable bool image_made_ = false;
  mutable std::shared_ptr<void> image_;
  mutable std::exception_ptr image_failure_;
};

// Element row of the va_list pointers: element i is a 4-byte va_list slot; a read makes a new
// list from the slot's address, a store writes the list's argument_pointer.
template <>
struct NM_ELEMENT<NM_VA_LIST> {
  using value_type = NM_VA_LIST;
  static constexpr int32_t SIZE = 4;
  static constexpr const char* STEM = "VA_LIST";
  static NM_VA_LIST read(const void* address) {
    NM_VA_LIST list;
    list.make_from_pointer(const_cast<void*>(address));
    return list;
  }
  static void write(void* address, const NM_VA_LIST& v) { v.store_into(address); }
};

using NM_VA_LIST_POINTER = NM_ELEMENT_POINTER<NM_VA_LIST>;
using NM_VA_LIST_ARRAY = NM_ARRAY<NM_VA_LIST_POINTER>;

#endif
