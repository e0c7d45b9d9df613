// The type registry of the memory model.
//
// Every class whose objects the system creates by type (pointer and array classes, structure
// classes, routines, variadic lists) and every element type has an NM_TYPE: an integer type id
// below 10000, a registry name, the generic parameter of a generic class, and what it conforms
// to. The registry finds a type id by registry name (-1 when none), creates a blank object of a
// class from its type id without running any creation operation, and tells whether one type
// conforms to (is, or derives from) another.
//
// Registry names: basic element types are spelled INTEGER_8, NATURAL_32, REAL_64, BOOLEAN, ANY
// (the universal base type, C void) and so on; the pointer and array rows keep their class names
// (NM_INTEGER_8_POINTER, NM_REAL_96_ARRAY); composite classes over a further element type are
// the class name, a blank, "[", the element type's registry name and "]" (NM_CLASS_POINTER
// [PD_BSON], NM_POINTER_ARRAY [SD_ADDRINFO]).
#ifndef BRINDLE_MEMORY_NM_TYPE_H
#define BRINDLE_MEMORY_NM_TYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "memory/nm_failure.h"

class NM_ANY;

// What a type is, for the conformance tests that the memory model makes by family.
enum NM_TYPE_FLAGS : uint32_t {
  NM_TYPE_VALUE_ELEMENT = 1u << 0,  // one of the twelve value element types
  NM_TYPE_POINTER = 1u << 1,        // conforms to NM_POINTER over some element type
  NM_TYPE_ARRAY = 1u << 2,          // conforms to NM_ARRAY over some element type
  NM_TYPE_STRUCTURE = 1u << 3,      // a structure class (derives from NM_CLASS)
  NM_TYPE_UNIVERSAL = 1u << 4,      // ANY: every type conforms to it
};

using NM_BLANK_FACTORY = std::unique_ptr<NM_ANY> (*)();

struct NM_TYPE {
  int32_t id = -1;
  std::string name;                     // registry name
  uint32_t flags = 0;                   // NM_TYPE_FLAGS
  const NM_TYPE* element = nullptr;     // first generic parameter, or null
  std::vector<const NM_TYPE*> parents;  // direct parents, for conformance
  NM_BLANK_FACTORY blank = nullptr;     // null when no object of the type is made

  bool has(uint32_t flag) const { return (flags & flag) != 0; }
  // True when this type is `other` or derives from it; every type conforms to ANY.
  bool conforms_to(const NM_TYPE& other) const;
};

class NM_TYPE_REGISTRY {
 public:
  // Type ids stay below this bound: the process-wide caches indexed by type id have this size.
  static constexpr int32_t CAPACITY = 10000;

  static NM_TYPE_REGISTRY& instance();

  // Registers a type under `name` and answers it. A registration may run any number of times:
  // a name already registered with the same flags, element type, parents and blank factory
  // answers the type that holds it. A taken name registered again by another type (any of them
  // different) fails a check, and the registry is left as it was.
  const NM_TYPE& add(std::string name, uint32_t flags, const NM_TYPE* element,
                     std::vector<const NM_TYPE*> parents, NM_BLANK_FACTORY blank);

  // The type id registered under `name`, or -1 when none. Every pointer and array row of the
  // memory model is found, used before or not; a structure class registers itself and its
  // pointer and array classes on its first use.
  int32_t type_id_by_name(std::string_view name);
  // The same among the types registered so far, without registering any.
  int32_t registered_id(std::string_view name) const;
  // The type with that id, or null.
  const NM_TYPE* type_at(int32_t id) const;
  // A blank object of the class with that id (no creation operation run). A failed check when
  // the id names no class whose objects can be made.
  std::unique_ptr<NM_ANY> new_blank(int32_t id) const;
  // True when type `id` conforms to type `other_id`; false when either is unknown.
  bool conforms(int32_t id, int32_t other_id) const;

  int32_t count() const { return static_cast<int32_t>(types_.size()); }

 private:
  NM_TYPE_REGISTRY() = default;
  void add_basic_types();

  std::vector<std::unique_ptr<NM_TYPE>> types_;  // index = type id - 1
  std::unordered_map<std::string, NM_TYPE*> by_name_;
  bool classes_registered_ = false;
};

// Registers every pointer and array row with the type registry, so that each can be found by
// name and created by type id before any code has used it. The registry runs it on its first
// lookup by name; it is defined in nm_memory.cc, the unit that sees every class.
void nm_register_memory_classes();

// The root of every object that the registry can create or that is tested by type.
class NM_ANY {
 public:
  virtual ~NM_ANY() = default;
  virtual const NM_TYPE& generating_type() const = 0;
  int32_t type_id() const { return generating_type().id; }
  bool conforms_to(const NM_TYPE& type) const { return generating_type().conforms_to(type); }
};

// The NM_TYPE of a C++ type: the element types' own entries for the basic types (specialised
// in nm_element.h), `T::static_type()` for the classes of the system.
template <class T>
struct NM_TYPE_OF {
  static const NM_TYPE& get() { return T::static_type(); }
};

template <class T>
inline const NM_TYPE& nm_type() {
  return NM_TYPE_OF<T>::get();
}

// A new process-wide table indexed by type id: NM_TYPE_REGISTRY::CAPACITY 32-bit entries, all
// -1. The caches of the memory model (structure sizes, element classes) are made by it on
// first use and kept for the run.
int32_t* nm_new_type_id_table();

// The universal base type, C void.
const NM_TYPE& nm_any_type();
// A basic type registered by the registry itself ("INTEGER_8", "BOOLEAN", "CHARACTER_8" ...).
const NM_TYPE& nm_basic_type(const char* name);

// A blank object of the class with type id `id`, which must conform to T (a failed check
// otherwise, as for an unknown id).
template <class T>
std::unique_ptr<T> nm_new_blank_as(int32_t id) {
  std::unique_ptr<NM_ANY> object = NM_TYPE_REGISTRY::instance().new_blank(id);
  T* typed = dynamic_cast<T*>(object.get());
  nm_check(typed != nullptr);
  object.release();
  return std::unique_ptr<T>(typed);
}

#endif
