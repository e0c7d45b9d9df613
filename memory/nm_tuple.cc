/*
 * Interns tuple types, decides conformance between them and manages the object references a tuple
 * holds. NM_TUPLE_TYPE::of creates one descriptor per tuple name and enters it in two process-wide
 * tables, by name and by type id; of_type uses the second to tell tuple types from others.
 * nm_type_conforms and NM_TUPLE_TYPE::conforms_to call each other to compare nested tuples, and
 * put_reference applies that check before an item changes.
 */
#include "memory/nm_tuple.h"

#include <unordered_map>

const NM_TYPE& NM_TYPE_OF<void*>::get() {
  static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add("POINTER", 0, nullptr, {}, nullptr);
  return type;
}

// Types are compared by address, so this relies on one descriptor per type; a type without a row
// counts as a reference.
NM_ITEM_KIND nm_item_kind(const NM_TYPE& type) {
  struct ROW {
    const NM_TYPE* type;
    NM_ITEM_KIND kind;
  };
  using K = NM_ITEM_KIND;
  static const ROW rows[] = {
      {&nm_type<bool>(), K::BOOLEAN},       {&nm_type<uint8_t>(), K::NATURAL_8},
      {&nm_type<int8_t>(), K::INTEGER_8},   {&nm_type<uint16_t>(), K::NATURAL_16},
      {&nm_type<int16_t>(), K::INTEGER_16}, {&nm_type<uint32_t>(), K::NATURAL_32},
      {&nm_type<int32_t>(), K::INTEGER_32}, {&nm_type<uint64_t>(), K::NATURAL_64},
      {&nm_type<int64_t>(), K::INTEGER_64}, {&nm_type<float>(), K::REAL_32},
      {&nm_type<double>(), K::REAL_64},     {&nm_type<REAL_96>(), K::REAL_96},
      {&nm_type<char>(), K::CHARACTER_8},   {&nm_type<char32_t>(), K::CHARACTER_32},
      {&nm_type<void*>(), K::POINTER},
  };
  for (const ROW& row : rows) {
    if (row.type == &type) return row.kind;
  }
  return K::REFERENCE;
}

namespace {

// The tuple types made so far, by name and by type id; kept for the run.
struct TUPLE_TYPES {
  std::unordered_map<std::string, const NM_TUPLE_TYPE*> by_name;
  std::vector<const NM_TUPLE_TYPE*> by_id;
};

TUPLE_TYPES& tuple_types() {
  static TUPLE_TYPES* types = new TUPLE_TYPES();
  return *types;
}

std::string tuple_name(std::span<const NM_TYPE* const> items) {
  std::string name = "TUPLE";
  for (size_t i = 0; i < items.size(); ++i) {
    name += i == 0 ? " [" : ", ";
    name += items[i]->name;
  }
  if (!items.empty()) name += ']';
  return name;
}

// A tuple whose items live in a block of their own.
class NM_HEAP_TUPLE final : public NM_TUPLE {
 public:
  // The base takes the raw pointer before the member takes ownership. Moving the unique_ptr leaves
  // the block where it is, so the base's pointer stays valid.
  NM_HEAP_TUPLE(const NM_TUPLE_TYPE& type, std::unique_ptr<NM_TUPLE_ITEM[]> items)
      : NM_TUPLE(type, items.get()), items_(std::move(items)) {}
  // Must happen here: `items_` is gone by the time the base destructor runs.
  ~NM_HEAP_TUPLE() override { release_owned(); }

 private:
  std::unique_ptr<NM_TUPLE_ITEM[]> items_;
};

}  // namespace

const NM_TUPLE_TYPE& NM_TUPLE_TYPE::of(std::span<const NM_TYPE* const> items) {
  TUPLE_TYPES& types = tuple_types();
  std::string name = tuple_name(items);
  if (auto found = types.by_name.find(name); found != types.by_name.end()) return *found->second;

  std::vector<const NM_TYPE*> parents;
  // The empty tuple type gets no parent. Asking for static_type() here would re-enter the
  // initialisation that is creating it.
  if (!items.empty()) parents.push_back(&NM_TUPLE::static_type());
  auto* made = new NM_TUPLE_TYPE();
  made->type_ = &NM_TYPE_REGISTRY::instance().add(name, 0, nullptr, std::move(parents), nullptr);
  made->items_.assign(items.begin(), items.end());
  for (const NM_TYPE* item : items) made->kinds_.push_back(nm_item_kind(*nm_attached(item)));
  types.by_name.emplace(std::move(name), made);
  size_t id = static_cast<size_t>(made->type_->id);
  // Ids of other types leave null gaps: with 5 entries and id 7 the table grows to 8, and 5 and 6
  // stay null, which of_type answers for non-tuples.
  if (types.by_id.size() <= id) types.by_id.resize(id + 1, nullptr);
  types.by_id[id] = made;
  return *made;
}

const NM_TUPLE_TYPE* NM_TUPLE_TYPE::of_type(const NM_TYPE& type) {
  const TUPLE_TYPES& types = tuple_types();
  size_t id = static_cast<size_t>(type.id);
  return type.id >= 0 && id < types.by_id.size() ? types.by_id[id] : nullptr;
}

bool NM_TUPLE_TYPE::conforms_to(const NM_TUPLE_TYPE& other) const {
  if (this == &other) return true;
  if (count() < other.count()) return false;
  // With an empty `other` the loop does not run, so every tuple type conforms to TUPLE.
  for (int32_t i = 1; i <= other.count(); ++i) {
    if (!nm_type_conforms(item_type(i), other.item_type(i))) return false;
  }
  return true;
}

bool nm_type_conforms(const NM_TYPE& type, const NM_TYPE& other) {
  if (&type == &other) return true;
  const NM_TUPLE_TYPE* tuple = NM_TUPLE_TYPE::of_type(type);
  const NM_TUPLE_TYPE* other_tuple = NM_TUPLE_TYPE::of_type(other);
  if (tuple != nullptr && other_tuple != nullptr) return tuple->conforms_to(*other_tuple);
  // Reached when at least one side is no tuple type; the registry's own conformance then decides.
  return type.conforms_to(other);
}

const NM_TYPE& NM_TUPLE::static_type() {
  static const NM_TYPE& type = NM_TUPLE_TYPE::of({}).type();
  return type;
}

// make_unique value-initialises the array, which zeroes each `value`; plain default initialisation
// would leave those bytes unset.
std::unique_ptr<NM_TUPLE> NM_TUPLE::make(const NM_TUPLE_TYPE& type) {
  return std::make_unique<NM_HEAP_TUPLE>(
      type, std::make_unique<NM_TUPLE_ITEM[]>(static_cast<size_t>(type.count())));
}

void NM_TUPLE::put_reference(NM_ANY* object, int32_t i) {
  NM_TUPLE_ITEM& item = reference_slot(i);
  nm_check(object == nullptr || nm_type_conforms(object->generating_type(), item_type(i)));
  // An owned object put again stays owned (and alive).
  if (owns_any_ && item.owned != nullptr && item.owned != object) {
    delete item.owned;
    item.owned = nullptr;
  }
  item.object = object;
}

void NM_TUPLE::put_owned(std::unique_ptr<NM_ANY> object, int32_t i) {
  put_reference(object.get(), i);
  // Has to precede the store below, since the first call nulls `owned` in every item. The
  // unique_ptr keeps the object until that store.
  start_owning();
  reference_slot(i).owned = object.release();
}

void NM_TUPLE::delete_owned() noexcept {
  for (int32_t i = 0; i < count(); ++i) {
    delete items_[i].owned;
    items_[i].owned = nullptr;
  }
}

void NM_TUPLE::put_item_of(const NM_TUPLE& other, int32_t j, int32_t i) {
  nm_check(other.kind(j) == kind(i));
  if (kind(i) == NM_ITEM_KIND::REFERENCE) {
    // The object is only borrowed, even if `other` owns it, so it must outlive its use here.
    put_reference(other.reference(j), i);
  } else {
    std::memcpy(slot(i).value, other.slot(j).value, sizeof slot(i).value);
  }
}
