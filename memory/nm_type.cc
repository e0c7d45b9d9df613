#include "memory/nm_type.h"

#include <algorithm>

#include "memory/nm_failure.h"

// Searches the parents depth first, so an indirect ancestor is found too. The parent links must
// not form a cycle, or the recursion would not end.
bool NM_TYPE::conforms_to(const NM_TYPE& other) const {
  if (this == &other || other.has(NM_TYPE_UNIVERSAL)) return true;
  for (const NM_TYPE* parent : parents) {
    if (parent->conforms_to(other)) return true;
  }
  return false;
}

NM_TYPE_REGISTRY& NM_TYPE_REGISTRY::instance() {
  // Constant-initialised pointer, not a guarded local: the registrations run while the registry
  // is being filled (basic types, then any class template asking for its own entry) and must
  // find it already published.
  static NM_TYPE_REGISTRY* registry = nullptr;
  if (registry == nullptr) {
    registry = new NM_TYPE_REGISTRY();
    registry->add_basic_types();
  }
  return *registry;
}

const NM_TYPE& NM_TYPE_REGISTRY::add(std::string name, uint32_t flags, const NM_TYPE* element,
                                     std::vector<const NM_TYPE*> parents, NM_BLANK_FACTORY blank) {
  if (auto found = by_name_.find(name); found != by_name_.end()) {
    const NM_TYPE& taken = *found->second;
    nm_check(taken.flags == flags && taken.element == element && taken.parents == parents &&
             taken.blank == blank);
    return taken;
  }
  nm_check(count() + 1 < CAPACITY);
  auto type = std::make_unique<NM_TYPE>();
  type->id = count() + 1;
  type->name = std::move(name);
  type->flags = flags;
  type->element = element;
  type->parents = std::move(parents);
  type->blank = blank;
  NM_TYPE* stored = type.get();
  types_.push_back(std::move(type));
  by_name_.emplace(stored->name, stored);
  return *stored;
}

int32_t NM_TYPE_REGISTRY::type_id_by_name(std::string_view name) {
  // A class is registered when it is first used; a lookup by name must also find the classes
  // that nothing has used yet.
  if (!classes_registered_) {
    // Set before the registration runs, so that a lookup by name made during it does not start it
    // again.
    classes_registered_ = true;
    nm_register_memory_classes();
  }
  return registered_id(name);
}

int32_t NM_TYPE_REGISTRY::registered_id(std::string_view name) const {
  auto found = by_name_.find(std::string(name));
  return found == by_name_.end() ? -1 : found->second->id;
}

const NM_TYPE* NM_TYPE_REGISTRY::type_at(int32_t id) const {
  if (id < 1 || id > count()) return nullptr;
  return types_[static_cast<size_t>(id - 1)].get();
}

std::unique_ptr<NM_ANY> NM_TYPE_REGISTRY::new_blank(int32_t id) const {
  // An unknown id and a type registered without a factory, such as ANY, both fail the check.
  const NM_TYPE* type = type_at(id);
  nm_check(type != nullptr && type->blank != nullptr);
  return type->blank();
}

bool NM_TYPE_REGISTRY::conforms(int32_t id, int32_t other_id) const {
  const NM_TYPE* type = type_at(id);
  const NM_TYPE* other = type_at(other_id);
  return type != nullptr && other != nullptr && type->conforms_to(*other);
}

void NM_TYPE_REGISTRY::add_basic_types() {
  add("ANY", NM_TYPE_UNIVERSAL, nullptr, {}, nullptr);
  for (const char* name :
       {"INTEGER_8", "NATURAL_8", "INTEGER_16", "NATURAL_16", "INTEGER_32", "NATURAL_32",
        "INTEGER_64", "NATURAL_64", "REAL_32", "REAL_64", "REAL_96", "BOOLEAN"}) {
    add(name, NM_TYPE_VALUE_ELEMENT, nullptr, {}, nullptr);
  }
  // Basic types that no pointer or array class is made for.
  add("CHARACTER_8", 0, nullptr, {}, nullptr);
  add("CHARACTER_32", 0, nullptr, {}, nullptr);
}

const NM_TYPE& nm_basic_type(const char* name) {
  const NM_TYPE_REGISTRY& registry = NM_TYPE_REGISTRY::instance();
  // Searches only what is already registered, so it never sets off the class registration. An
  // unknown name gives -1, which type_at turns into null.
  const NM_TYPE* type = registry.type_at(registry.registered_id(name));
  nm_check(type != nullptr);
  return *type;
}

int32_t* nm_new_type_id_table() {
  int32_t* table = new int32_t[NM_TYPE_REGISTRY::CAPACITY];
  std::fill(table, table + NM_TYPE_REGISTRY::CAPACITY, -1);
  return table;
}

const NM_TYPE& nm_any_type() {
  static const NM_TYPE& any = nm_basic_type("ANY");
  return any;
}
