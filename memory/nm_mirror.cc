// NM_CLASS's field mirrors: the operations declared in nm_class.h, described in nm_mirror.h.
#include "memory/nm_mirror.h"

#include <cstring>
#include <type_traits>

#include "memory/nm_class.h"
#include "memory/nm_element.h"
#include "memory/nm_pointer.h"
#include "memory/nm_structure.h"
#include "memory/nm_va_list.h"

namespace {

[[noreturn]] void unmatched_type_code() { nm_raise("Unmatched inspect value."); }

// Calls action(T{}) with the C type of a scalar type code (1 to 12) and answers true; answers
// false for every other code.
template <class ACTION>
bool with_scalar_type(int32_t code, ACTION&& action) {
  switch (code) {
    case NM_FIELD_BOOLEAN:
      action(bool{});
      return true;
    case NM_FIELD_INTEGER_8:
      action(int8_t{});
      return true;
    case NM_FIELD_INTEGER_16:
      action(int16_t{});
      return true;
    case NM_FIELD_INTEGER_32:
      action(int32_t{});
      return true;
    case NM_FIELD_INTEGER_64:
      action(int64_t{});
      return true;
    case NM_FIELD_NATURAL_8:
      action(uint8_t{});
      return true;
    case NM_FIELD_NATURAL_16:
      action(uint16_t{});
      return true;
    case NM_FIELD_NATURAL_32:
      action(uint32_t{});
      return true;
    case NM_FIELD_NATURAL_64:
      action(uint64_t{});
      return true;
    case NM_FIELD_REAL_32:
      action(float{});
      return true;
    case NM_FIELD_REAL_64:
      action(double{});
      return true;
    case NM_FIELD_REAL_96:
      action(REAL_96{});
      return true;
    default:
      return false;
  }
}

// The value of kind T that a mirror holds; a failed check when it holds another kind.
template <class T>
T& held(NM_MIRROR_VALUE& mirror) {
  T* value = std::get_if<T>(&mirror);
  nm_check(value != nullptr);
  return *value;
}

// The object of class T that a mirror holds; a failed check when there is none or it is not a T.
template <class T>
T& held_object(NM_MIRROR_VALUE& mirror) {
  NM_MIRROR_OBJECT& object = held<NM_MIRROR_OBJECT>(mirror);
  T* typed = dynamic_cast<T*>(object.get());
  nm_check(typed != nullptr);
  return *typed;
}

// The value of a bit-field, by its C name. No structure of the system has a bit-field, so there
// is no accessor to ask: every name reads 0.
int64_t bit_field_value(const char* name) {
  static_cast<void>(name);
  return 0;
}

// The bytes that an array object covers.
int64_t array_bytes(const NM_POINTER_BASE& array) {
  return static_cast<int64_t>(array.array_total_count()) * array.element_size();
}

// The per-field steps, on one object.
class MIRROR_STEPS {
 public:
  explicit MIRROR_STEPS(NM_CLASS& object) : object_(object) {}

  // The field's address in the block; reaching a field needs a block.
  void* address(const NM_STRUCTURE_FIELD& field) const {
    nm_check(object_.internal_c_pointer != nullptr);
    return nm_offset(object_.internal_c_pointer, field.c_offset);
  }
  // The mirror attribute of the field; a failed check when the object has no such attribute.
  NM_MIRROR_VALUE& mirror(const NM_STRUCTURE_FIELD& field) const {
    NM_FIELD_MIRRORS* mirrors = object_.field_mirrors();
    nm_check(mirrors != nullptr);
    return mirrors->at(field.internal_index);
  }

  // A blank object of the field's array class made over the field's memory with its
  // dimensions; it owns nothing.
  std::unique_ptr<NM_POINTER_BASE> array_over_field(const NM_STRUCTURE_FIELD& field) const {
    nm_check(!field.dimensions.empty());
    std::unique_ptr<NM_POINTER_BASE> array = nm_new_blank_as<NM_POINTER_BASE>(field.xo_type);
    nm_check(array->is_array());
    array->make_from_pointer_and_dimensions(address(field), field.dimensions);
    return array;
  }
  // A blank object of the field's structure class placed (in the plain form) at the field.
  std::unique_ptr<NM_CLASS> structure_over_field(const NM_STRUCTURE_FIELD& field) const {
    std::unique_ptr<NM_CLASS> structure = nm_new_blank_as<NM_CLASS>(field.xo_type);
    structure->internal_c_pointer = address(field);
    return structure;
  }

  void read(const NM_STRUCTURE_FIELD& field) const {
    if (field.is_bitfield) {
      read_bit_field(field);
      return;
    }
    const bool scalar = with_scalar_type(field.nm_type, [&]<class T>(T) {
      if constexpr (std::is_same_v<T, REAL_96>) {
        held<REAL_96>(mirror(field)) = NM_ELEMENT<REAL_96>::read(address(field));
      } else {
        mirror(field).template emplace<T>(NM_ELEMENT<T>::read(address(field)));
      }
    });
    if (scalar) return;
    switch (field.nm_type) {
      case NM_FIELD_VA_LIST: {
        auto list = std::make_unique<NM_VA_LIST>();
        list->make_from_pointer(address(field));
        mirror(field) = std::move(list);
        return;
      }
      case NM_FIELD_POINTER: {
        std::unique_ptr<NM_POINTER_BASE> pointer = nm_new_blank_as<NM_POINTER_BASE>(field.xo_type);
        void* stored;
        std::memcpy(&stored, address(field), sizeof stored);
        pointer->make_from_pointer(stored);
        mirror(field) = std::move(pointer);
        return;
      }
      case NM_FIELD_ARRAY:
        return;  // an array mirror already lies over the block
      case NM_FIELD_STRUCTURE:
        held_object<NM_CLASS>(mirror(field)).read_fields_from_c();
        return;
      default:
        unmatched_type_code();
    }
  }

  void write(const NM_STRUCTURE_FIELD& field) const {
    if (field.is_bitfield) {
      write_bit_field(field);
      return;
    }
    const bool scalar = with_scalar_type(field.nm_type, [&]<class T>(T) {
      NM_ELEMENT<T>::write(address(field), held<T>(mirror(field)));
    });
    if (scalar) return;
    switch (field.nm_type) {
      case NM_FIELD_VA_LIST: {
        held_object<NM_VA_LIST>(mirror(field)).store_into(address(field));
        return;
      }
      case NM_FIELD_POINTER: {
        void* stored = held_object<NM_POINTER_BASE>(mirror(field)).c_pointer;
        std::memcpy(address(field), &stored, sizeof stored);
        return;
      }
      case NM_FIELD_ARRAY:
        return;  // ensure_c_memory copies arrays
      case NM_FIELD_STRUCTURE:
        write_structure(field);
        return;
      default:
        unmatched_type_code();
    }
  }

  // The array step of ensure_c_memory: the mirror's bytes go into the field, then the mirror is
  // rebound over the field. The bytes must fit the field.
  void copy_and_rebind_array(const NM_STRUCTURE_FIELD& field) const {
    NM_POINTER_BASE& former = held_object<NM_POINTER_BASE>(mirror(field));
    nm_check(former.is_array());
    std::unique_ptr<NM_POINTER_BASE> rebound = array_over_field(field);
    const int64_t bytes = array_bytes(former);
    nm_check(bytes >= 0 && bytes <= array_bytes(*rebound));
    if (bytes > 0) {
      nm_check(former.c_pointer != nullptr);
      std::memcpy(address(field), former.c_pointer, static_cast<size_t>(bytes));
    }
    mirror(field) = std::move(rebound);
  }

 private:
  NM_CLASS& object_;

  void read_bit_field(const NM_STRUCTURE_FIELD& field) const {
    const bool scalar =
        field.nm_type <= NM_FIELD_NATURAL_64 && with_scalar_type(field.nm_type, [&]<class T>(T) {
          if constexpr (std::is_integral_v<T>) {
            // For a truth value: the value compared with 0.
            mirror(field).template emplace<T>(static_cast<T>(bit_field_value(field.name.c_str())));
          }
        });
    if (!scalar) unmatched_type_code();
  }
  void write_bit_field(const NM_STRUCTURE_FIELD& field) const {
    const bool scalar =
        field.nm_type <= NM_FIELD_NATURAL_64 && with_scalar_type(field.nm_type, [&]<class T>(T) {
          // Fetched, with nowhere to store it.
          static_cast<void>(held<T>(mirror(field)));
        });
    if (!scalar) unmatched_type_code();
  }

  // A structure mirror that lies elsewhere is copied into the field and rebound over it. The
  // copy must fit the field, whose size is that of the field's class.
  void write_structure(const NM_STRUCTURE_FIELD& field) const {
    NM_CLASS& former = held_object<NM_CLASS>(mirror(field));
    void* source = former.ensured_c_pointer();
    if (source == address(field)) return;
    std::unique_ptr<NM_CLASS> rebound = structure_over_field(field);
    const int32_t size = former.c_struct_size();
    nm_check(size >= 0 && size <= rebound->c_struct_size());
    if (source != nullptr) std::memcpy(address(field), source, static_cast<size_t>(size));
    mirror(field) = std::move(rebound);
  }
};

}  // namespace

void NM_CLASS::read_fields_from_c() {
  if (field_mirrors() == nullptr) return;
  const NM_STRUCTURE descriptor = structure_descriptor();
  MIRROR_STEPS steps(*this);
  for (auto field = descriptor.fields.rbegin(); field != descriptor.fields.rend(); ++field) {
    steps.read(*field);
  }
}

void NM_CLASS::read_field_from_c(const NM_STRUCTURE_FIELD& field) {
  MIRROR_STEPS(*this).read(field);
}

void NM_CLASS::write_field_to_c(const NM_STRUCTURE_FIELD& field) {
  MIRROR_STEPS(*this).write(field);
}

void NM_CLASS::place_mirrors_over_block() {
  const NM_STRUCTURE descriptor = structure_descriptor();
  MIRROR_STEPS steps(*this);
  for (auto field = descriptor.fields.rbegin(); field != descriptor.fields.rend(); ++field) {
    switch (field->nm_type) {
      case NM_FIELD_ARRAY:
        steps.mirror(*field) = steps.array_over_field(*field);
        break;
      case NM_FIELD_STRUCTURE:
        steps.mirror(*field) = steps.structure_over_field(*field);
        break;
      default:
        steps.read(*field);
    }
  }
}

void NM_CLASS::write_mirrors_into_new_block() {
  const NM_STRUCTURE descriptor = structure_descriptor();
  MIRROR_STEPS steps(*this);
  for (auto field = descriptor.fields.rbegin(); field != descriptor.fields.rend(); ++field) {
    if (field->nm_type == NM_FIELD_ARRAY) {
      steps.copy_and_rebind_array(*field);
    } else {
      steps.write(*field);
    }
  }
}
