// Field mirrors: attributes of a structure object that keep some of its C fields as values or
// objects, kept in step with the block by NM_CLASS (nm_class.h).
//
// A class that mirrors fields lists them in its structure_descriptor; each field's
// `internal_index` names the mirror attribute, its `nm_type` the kind of value the attribute
// holds, and for pointer, array and structure fields `xo_type` the class of the mirror object.
// The class keeps its attributes in an NM_FIELD_MIRRORS and answers it from field_mirrors().
//
//   code 1          bool                    code 10, 11  float, double
//   codes 2 to 5    int8_t ... int64_t      code 12      REAL_96
//   codes 6 to 9    uint8_t ... uint64_t    codes 14-17  an object (NM_MIRROR_OBJECT): an
//                                                        NM_VA_LIST, a pointer, an array, a
//                                                        structure object
//
// How NM_CLASS keeps them in step, walking the fields from the last to the first:
// - make_from_pointer (NM_CLASS's own form) reads the scalar, va_list and pointer mirrors from
//   the block and lays array and structure mirrors over the fields' memory (the structure
//   mirrors' own mirrors are not read then);
// - ensure_c_memory, when it gives the object its block, writes every mirror into it; an array
//   mirror's bytes are copied into the field and the mirror is then rebound over the field, a
//   structure mirror is copied and rebound likewise;
// - read_fields_from_c reads them all again; read_field_from_c and write_field_to_c read or
//   write one field.
// Mirrors laid over the block own nothing. Scalar mirrors are copies and change only when read.
//
// Failures: an unknown type code raises "Unmatched inspect value."; a mirror of the wrong kind,
// a mirror object of the wrong class, an array field without dimensions, a field reached on an
// object without a block, and an array or structure mirror larger than its field each fail a
// check. Bit-fields have no accessor by name: they read as 0 and writing stores nothing.
#ifndef BRINDLE_MEMORY_NM_MIRROR_H
#define BRINDLE_MEMORY_NM_MIRROR_H

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "memory/nm_class.h"
#include "memory/nm_failure.h"
#include "memory/nm_type.h"
#include "memory/real_96.h"

// The object a pointer, array, va_list or structure mirror holds; null while there is none.
using NM_MIRROR_OBJECT = std::unique_ptr<NM_ANY>;

// The value of one mirror attribute.
using NM_MIRROR_VALUE =
    std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t,
                 uint32_t, uint64_t, float, double, REAL_96, NM_MIRROR_OBJECT>;

// The mirror attributes of one structure object, by internal_index.
class NM_FIELD_MIRRORS {
 public:
  explicit NM_FIELD_MIRRORS(size_t count = 0) : values_(count) {}

  // The attribute at `internal_index`: a failed check when the object has none there.
  NM_MIRROR_VALUE& at(int32_t internal_index) {
    nm_check(internal_index >= 0 && static_cast<size_t>(internal_index) < values_.size());
    return values_[static_cast<size_t>(internal_index)];
  }
  // The object held at `internal_index` as a T, or null (no object, or not a T).
  template <class T>
  T* object_at(int32_t internal_index) {
    NM_MIRROR_OBJECT* object = std::get_if<NM_MIRROR_OBJECT>(&at(internal_index));
    return object == nullptr ? nullptr : dynamic_cast<T*>(object->get());
  }
  size_t count() const { return values_.size(); }

 private:
  std::vector<NM_MIRROR_VALUE> values_;
};

#endif
