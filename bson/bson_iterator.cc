// The iterator's walk: starting over a document's bytes, stepping from element to element up
// to the terminator, finding a key, and the walk ranges that give every walk its bounds.
//
// Reading only what the document holds. Documents come from servers on the network, so every
// step and every read is bounded by the bytes the document really has: its declared length,
// cut to the extent of the pointer it was given by (when that extent is known) and to the
// reply it lies in. A start registers those bytes as a range unless one holds them already
// (see the header for which record reads with which bounds); an object keeps the range it
// used and its walk's end, so a step costs no lookup. Elements are parsed within those bounds
// (bson_element.h); an element that is not readable ends the walk as a terminator would:
// `iterator_advance` answers 0 from then on and the readers read an empty element of type 0.
// Positions only move forward, so no walk runs backwards or forever.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "bson/bson_element.h"
#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "memory/nm_static.h"

constinit uint32_t bson_walk::withdrawals = 1;

using bson_walk::ELEMENT;
using bson_walk::RANGE;
using bson_walk::UNKNOWN_TYPE;
using bson_walk::WALK;

namespace {

// The iterator's `position` field, read in its C block.
const char* position_at(const void* record) {
  return static_cast<const char*>(nm_address_field(record, PD_BSON_ITERATOR::POSITION_OFFSET));
}

void store_position(void* record, const char* position) {
  nm_set_address_field(record, PD_BSON_ITERATOR::POSITION_OFFSET, position);
}

const ELEMENT ended_element;

// The walk ranges: the live ranges by their first byte. Live ranges are nested or apart, never
// crossing, and a range registered inside another is withdrawn with it, so that the ranges
// inside a live one are younger than it and their `parent` is live. The innermost range holding
// an address is then the last that begins at or before it, or one of that range's parents.
// Entries are never freed, only withdrawn and reused; they are as many as the most ranges live
// at once.
// The range a lookup or a registration found last (null: none), kept apart from the table so
// that a start over it reads one cell.
constinit RANGE* last_found_range = nullptr;

class WALK_RANGES {
 public:
  // The innermost live range holding `p`, or null. The range found last answers without a
  // lookup when it begins at p or holds no other range.
  RANGE* holding(const char* p) {
    RANGE* last = last_found_range;
    if (last != nullptr && last->begin <= p && p < last->end &&
        (last->begin == p || last->children == 0)) {
      return last;
    }
    auto after = by_begin_.upper_bound(p);
    if (after == by_begin_.begin()) return nullptr;
    RANGE* range = std::prev(after)->second;
    while (range != nullptr && range->end <= p) range = range->parent;
    if (range != nullptr) last_found_range = range;
    return range;
  }

  // Registers [begin, end) (begin < end): the ranges that begin inside it or cross it are
  // withdrawn first (bytes that were freed and reused: the later document wins), a range of
  // exactly these bytes stays and is answered.
  RANGE* add(const char* begin, const char* end, bool owned) {
    if (auto same = by_begin_.find(begin); same != by_begin_.end() && same->second->end == end) {
      same->second->owned = same->second->owned || owned;
      last_found_range = same->second;
      return same->second;
    }
    withdraw(begin, end);
    // The ranges that hold `begin` but end inside the new one cross it.
    RANGE* parent = holding(begin);
    while (parent != nullptr && parent->end < end) {
      RANGE* crossing = parent;
      parent = crossing->parent;
      withdraw(crossing->begin, crossing->end);
    }
    RANGE* range;
    if (free_.empty()) {
      range = &entries_.emplace_back();
    } else {
      range = free_.back();
      free_.pop_back();
    }
    range->begin = begin;
    range->end = end;
    range->parent = parent;
    range->children = 0;
    range->owned = owned;
    if (parent != nullptr) ++parent->children;
    by_begin_.emplace(begin, range);
    last_found_range = range;
    return range;
  }

  // Withdraws every range that begins in [begin, end), and the ranges inside those.
  void withdraw(const char* begin, const char* end) {
    auto first = by_begin_.lower_bound(begin);
    auto last = first;
    while (last != by_begin_.end() && last->first < end) {
      RANGE* range = last->second;
      if (range->end > end) end = range->end;
      if (range->parent != nullptr) --range->parent->children;
      if (range == last_found_range) last_found_range = nullptr;
      free_.push_back(range);
      ++last;
    }
    if (first == last) return;
    by_begin_.erase(first, last);
    ++bson_walk::withdrawals;
  }

  int32_t live() const { return static_cast<int32_t>(by_begin_.size()); }
  int32_t entries() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::map<const char*, RANGE*> by_begin_;
  std::deque<RANGE> entries_;
  std::vector<RANGE*> free_;
};

// Made on first use and kept for the run: objects over records may outlive every static.
constinit WALK_RANGES* the_walk_ranges = nullptr;
WALK_RANGES& walk_ranges() {
  if (the_walk_ranges == nullptr) [[unlikely]]
    the_walk_ranges = new WALK_RANGES();
  return *the_walk_ranges;
}

// The walk of no bytes standing at `position`: it reads as ended.
WALK ended_walk_at(const char* position) {
  WALK walk;
  walk.at = position;
  walk.seen = bson_walk::withdrawals;
  return walk;
}

}  // namespace

// The element under `iterator` when its object does not know the record's position.
const ELEMENT& PD_BSON_ITERATOR::current_element(PD_BSON_ITERATOR& iterator) {
  if (iterator.internal_c_pointer == nullptr) return ended_element;
  iterator.find_walk();
  return iterator.walk_.parsed;
}

// ---------------------------------------------------------------------------------------------
// Objects, their records and what they know of the walk.

PD_BSON_ITERATOR::PD_BSON_ITERATOR(const PD_BSON_ITERATOR& other)
    : NM_UTILITIES(other),
      NM_CLASS_SKELETON<PD_BSON_ITERATOR>(other),
      S_STRING_STATIC(other),
      walk_(other.walk_) {}

PD_BSON_ITERATOR::PD_BSON_ITERATOR(PD_BSON_ITERATOR&& other) noexcept
    : NM_UTILITIES(other),
      NM_CLASS_SKELETON<PD_BSON_ITERATOR>(std::move(other)),
      S_STRING_STATIC(other),
      walk_(other.walk_) {
  if (other.internal_c_pointer == nullptr) other.walk_ = WALK();
}

// Assignments are the structure's (the source's bytes written into the record this object
// designates); the target then knows what the source knew of the walk, which stands at the
// position it wrote. A moved-from owner designates nothing and knows no walk.
PD_BSON_ITERATOR& PD_BSON_ITERATOR::operator=(const PD_BSON_ITERATOR& other) {
  const WALK walk = other.walk_;  // `other` may be this object
  NM_CLASS_SKELETON<PD_BSON_ITERATOR>::operator=(other);
  walk_ = walk;
  return *this;
}

PD_BSON_ITERATOR& PD_BSON_ITERATOR::operator=(PD_BSON_ITERATOR&& other) noexcept {
  const WALK walk = other.walk_;
  NM_CLASS_SKELETON<PD_BSON_ITERATOR>::operator=(std::move(other));
  walk_ = walk;
  if (other.internal_c_pointer == nullptr) other.walk_ = WALK();
  return *this;
}

void PD_BSON_ITERATOR::register_walkable_bytes(const char* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return;
  const uint32_t limit = static_cast<uint32_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(bytes));
  walk_ranges().add(bytes, bytes + std::min(count, limit), true);
}

void PD_BSON_ITERATOR::withdraw_walkable_bytes(const char* bytes, uint32_t count) {
  if (the_walk_ranges == nullptr || bytes == nullptr) return;
  const uint32_t limit = static_cast<uint32_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(bytes));
  the_walk_ranges->withdraw(bytes, bytes + std::min(count, limit));
}

int32_t PD_BSON_ITERATOR::live_range_count() { return walk_ranges().live(); }
int32_t PD_BSON_ITERATOR::range_entry_count() { return walk_ranges().entries(); }

void PD_BSON_ITERATOR::find_walk() {
  void* record = internal_c_pointer;
  const char* position = position_at(record);
  RANGE* range = walk_ranges().holding(position);
  if (range == nullptr) {
    walk_ = ended_walk_at(position);
    return;
  }
  // Still where this object's walk left it (its range withdrawn and another found): that walk's
  // end, within the range found, holds.
  const char* end = range->end;
  if (position == walk_.at && position < walk_.end && walk_.end < end) end = walk_.end;
  walk_.at = position;
  walk_.end = end;
  walk_.seen = bson_walk::withdrawals;
  bson_walk::parse_element_from(walk_.parsed, position, end);
}

namespace {

// The range a start over [data, end) reads with, `end` cut to the reply holding the bytes:
// the range of exactly those bytes, or (the extent unknown) a reply holding them; otherwise
// the bytes are registered.
[[gnu::noinline]] RANGE* range_for(const char* data, const char*& end, bool extent_unknown) {
  WALK_RANGES& ranges = walk_ranges();
  RANGE* range = ranges.holding(data);
  for (const RANGE* holder = range; holder != nullptr; holder = holder->parent) {
    if (holder->owned) {
      if (holder->end < end) end = holder->end;
      break;
    }
  }
  if (range != nullptr &&
      (range->begin == data ? range->end == end : range->owned && extent_unknown))
    return range;
  return ranges.add(data, end, false);
}

}  // namespace

void PD_BSON_ITERATOR::start_walk(const char* data, uint32_t extent) {
  void* record = ensured_c_pointer();
  const char* first = static_cast<const char*>(nm_offset(data, 4));
  store_position(record, first);
  set_first_pending_at(record, 1);
  // Without readable bytes the walk stays empty: no element lies in [null, null).
  uint32_t length = 0;
  if (data != nullptr) {
    // On i386 the address space ends at 2^32: no extent may wrap around it.
    uint32_t limit = static_cast<uint32_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(data));
    if (extent < limit) limit = extent;
    if (limit >= 4) {
      const int32_t declared = nm_read_le<int32_t>(data);
      length = declared < 0 ? 0 : std::min(static_cast<uint32_t>(declared), limit);
    }
  }
  // A document has its length, its terminator and at least no element: fewer bytes hold none.
  if (length < 5) {
    walk_ = ended_walk_at(first);
    return;
  }
  const char* end = data + length;
  // Most starts are over the bytes of the range found last (a range registered inside a reply
  // was cut to it, so one of exactly these bytes needs no cut), or over a document inside the
  // reply found last, which holds no range of its own: the reply is then the innermost range.
  RANGE* range = last_found_range;
  if (range == nullptr || range->begin != data || range->end != end) [[unlikely]] {
    if (range != nullptr && range->owned && range->children == 0 && extent == UINT32_MAX &&
        range->begin < data && data < range->end) {
      if (range->end < end) end = range->end;
    } else {
      range = range_for(data, end, extent == UINT32_MAX);
    }
  }
  // `first` is the range's first byte after the length (or lies inside the reply holding the
  // document), so the parse needs no lower bound.
  walk_.at = first;
  walk_.end = end;
  walk_.seen = bson_walk::withdrawals;
  bson_walk::parse_element_from(walk_.parsed, first, end);
}

// ---------------------------------------------------------------------------------------------
// Starting, stepping, finding.

// Flattened: the start runs within this call, with the record's block made and its bytes
// registered out of line when they are still missing. The buffer field is read in place.
[[gnu::flatten]] void PD_BSON_ITERATOR::iterator_start(const NM_CLASS_POINTER<PD_BSON>& document) {
  start_walk(static_cast<const char*>(
                 nm_address_field(nm_attached(&document)->c_pointer, PD_BSON::BUFFER_OFFSET)),
             UINT32_MAX);
}

int32_t PD_BSON_ITERATOR::advance_elsewhere() {
  void* record = internal_c_pointer;
  if (record == nullptr) return 0;
  if (!knows_record(record)) find_walk();
  WALK* walk = &walk_;
  ELEMENT& element = walk->parsed;
  if (first_pending_at(record) != 0) {
    set_first_pending_at(record, 0);
    return element.type;
  }
  if (element.size == UNKNOWN_TYPE) {
    unknown_type_failure(element.type);
    return 0;
  }
  // At the terminator, or at an element that does not lie within the document: stay.
  if (element.type == PC_BSON_TYPE::BSON_EOO) return 0;
  // The next element lies after this one, which lies within the bounds: no lower bound to check.
  const char* next = element.value + element.size;
  store_position(record, next);
  walk->at = next;
  bson_walk::parse_element_from(element, next, walk->end);
  return element.type;
}

void PD_BSON_ITERATOR::unknown_type_failure(int32_t type) {
  NM_INTEGER_8_ARRAY message = new_c_string("unknown type: 000000000000");
  decimal_key_text(message.plus(14), type);
  P_SRC_BSON_STATIC().fatal_unless_ok(0, message);
}

int32_t PD_BSON_ITERATOR::find_element(const NM_CLASS_POINTER<PD_BSON>& document,
                                       const NM_INTEGER_8_POINTER& key) {
  const char* wanted = static_cast<const char*>(nm_attached(&key)->c_pointer);
  iterator_start(document);
  while (iterator_advance() != 0) {
    if (std::strcmp(wanted, element_here().key) == 0) break;
  }
  return element_type_code();
}
