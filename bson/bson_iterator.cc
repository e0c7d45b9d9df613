// The iterator's walk: starting over a document's bytes, stepping from element to element up
// to the terminator, finding a key, and the walk table that keeps the bounds of every walk.
//
// Reading only what the document holds. Documents come from servers on the network, so every
// step and every read is bounded by the bytes the document really has: its declared length,
// cut to the extent of the pointer it was given by (when that extent is known). A start writes
// those bounds into the walk table's row of the record (see the header for which record reads
// with which bounds); an object keeps the row it found, so a step costs no lookup. Elements are
// parsed within those bounds (bson_element.h); an element that is not readable ends the walk
// as a terminator would: `iterator_advance` answers 0 from then on and the readers read an
// empty element of type 0. Positions only move forward, so no walk runs backwards or forever.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "bson/bson_element.h"
#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "memory/nm_static.h"

constinit bson_walk::WALK bson_walk::no_row{{}, &bson_walk::no_row, nullptr, nullptr, nullptr, 0};

using bson_walk::ELEMENT;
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

// Parses the element at `position` into `walk`, which now stands there.
[[gnu::noinline]] void parse_into(WALK& walk, const char* position) {
  walk.at = position;
  parse_element(walk.parsed, position, walk.begin, walk.end);
}

// The walk table: a row per record that a walk runs over, found by the record's address.
// Rows are never freed, only withdrawn and reused, so that an object may keep a pointer to the
// row it last read with and check it by the record the row now belongs to. The live rows are
// few (one per record being walked): a lookup scans them, after the row found last.
struct WALK_TABLE {
  std::deque<WALK> rows;
  std::vector<WALK*> free_rows;
  std::vector<WALK*> live;     // the rows in use, in no order
  WALK* last_found = nullptr;  // the row a lookup found last

  WALK* row_of(const void* record) {
    if (last_found != nullptr && last_found->record == record) return last_found;
    for (WALK* row : live) {
      if (row->record == record) {
        last_found = row;
        return row;
      }
    }
    return nullptr;
  }
  WALK& new_row(const void* record) {
    WALK* row;
    if (free_rows.empty()) {
      row = &rows.emplace_back();
    } else {
      row = free_rows.back();
      free_rows.pop_back();
    }
    *row = WALK();
    row->record = record;
    live.push_back(row);
    last_found = row;
    return *row;
  }
  void withdraw(WALK& row) {
    *std::find(live.begin(), live.end(), &row) = live.back();
    live.pop_back();
    if (last_found == &row) last_found = nullptr;
    row = WALK();
    row.record = &bson_walk::no_row;
    free_rows.push_back(&row);
  }
};

// Made on first use and kept for the run: objects over records may outlive every static.
constinit WALK_TABLE* the_walk_table = nullptr;
WALK_TABLE& walk_table() {
  if (the_walk_table == nullptr) [[unlikely]] the_walk_table = new WALK_TABLE();
  return *the_walk_table;
}

// The starts so far, the order of the walks (a plain cell: a start counts without a lookup).
constinit uint64_t walk_starts = 0;

}  // namespace

// The element under `iterator` when its object has not found its row yet or the record's bytes
// were written outside the walk.
const ELEMENT& PD_BSON_ITERATOR::current_element(PD_BSON_ITERATOR& iterator) {
  WALK* walk = iterator.reading_walk();
  return walk != nullptr ? walk->parsed : ended_element;
}

// ---------------------------------------------------------------------------------------------
// The walk table and the objects that read with it.

PD_BSON_ITERATOR::PD_BSON_ITERATOR(const PD_BSON_ITERATOR& other)
    : NM_UTILITIES(other), NM_CLASS_SKELETON<PD_BSON_ITERATOR>(other), S_STRING_STATIC(other) {
  const WALK* walk = const_cast<PD_BSON_ITERATOR&>(other).reading_walk();
  if (walk != nullptr && internal_c_pointer != nullptr) take_walk(*walk);
}

PD_BSON_ITERATOR::PD_BSON_ITERATOR(PD_BSON_ITERATOR&& other) noexcept
    : NM_UTILITIES(other),
      NM_CLASS_SKELETON<PD_BSON_ITERATOR>(std::move(other)),
      S_STRING_STATIC(other),
      row_(other.row_) {}

PD_BSON_ITERATOR& PD_BSON_ITERATOR::operator=(const PD_BSON_ITERATOR& other) {
  // An object over this object's own record (the C `it = *p` with p == &it): the record holds
  // those bytes already, and so does its row.
  if (this == &other || (internal_c_pointer != nullptr && other.internal_c_pointer == internal_c_pointer)) {
    return *this;
  }
  // The row `other` reads with may be this record's own: take it before the record goes.
  const WALK* found = const_cast<PD_BSON_ITERATOR&>(other).reading_walk();
  const bool has_walk = found != nullptr;
  const WALK walk = has_walk ? *found : WALK();
  if (is_allocated_memory) end_walk();  // the assignment frees the block owned so far
  NM_CLASS_SKELETON<PD_BSON_ITERATOR>::operator=(other);
  if (has_walk && internal_c_pointer != nullptr) take_walk(walk);
  return *this;
}

PD_BSON_ITERATOR& PD_BSON_ITERATOR::operator=(PD_BSON_ITERATOR&& other) noexcept {
  if (this == &other || (internal_c_pointer != nullptr && other.internal_c_pointer == internal_c_pointer)) {
    return *this;
  }
  // Taking an owner's block frees the block owned so far; a borrower's leaves it given up.
  if (is_allocated_memory && other.is_allocated_memory) end_walk();
  NM_CLASS_SKELETON<PD_BSON_ITERATOR>::operator=(std::move(other));
  row_ = other.row_;
  return *this;
}

PD_BSON_ITERATOR::~PD_BSON_ITERATOR() {
  if (is_allocated_memory) end_walk();
}

// Out of line, also in the flattened start below: a start finds its row once per record.
[[gnu::noinline]] WALK& PD_BSON_ITERATOR::own_row() {
  WALK_TABLE& table = walk_table();
  WALK* row = table.row_of(internal_c_pointer);
  if (row == nullptr) row = &table.new_row(internal_c_pointer);
  row_ = row;
  return *row;
}

void PD_BSON_ITERATOR::take_walk(const WALK& walk) {
  const WALK source = walk;  // `walk` may be a row that own_row reuses
  WALK& row = own_row();
  row.begin = source.begin;
  row.end = source.end;
  row.at = source.at;
  row.started = source.started;
  row.parsed = source.parsed;
}

void PD_BSON_ITERATOR::resume_walk(const WALK& saved, const char* position) {
  const WALK source = saved;
  WALK& row = own_row();
  row.begin = source.begin;
  row.end = source.end;
  row.started = source.started;
  parse_into(row, position);
}

void PD_BSON_ITERATOR::end_walk() {
  if (internal_c_pointer == nullptr) return;
  WALK_TABLE& table = walk_table();
  if (WALK* row = table.row_of(internal_c_pointer); row != nullptr) table.withdraw(*row);
}

void PD_BSON_ITERATOR::withdraw_walks_over(const char* bytes, uint32_t count) {
  WALK_TABLE& table = walk_table();
  std::vector<WALK*> gone;
  for (WALK* row : table.live) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(row->begin) - reinterpret_cast<uintptr_t>(bytes);
    if (row->begin != nullptr && offset < count) gone.push_back(row);
  }
  for (WALK* row : gone) table.withdraw(*row);
}

// The record's position is not the one its row left (or it has no row): its bytes were
// written outside the walk, by a byte copy of another record, whose walk it continues.
WALK* PD_BSON_ITERATOR::find_walk() {
  void* record = internal_c_pointer;
  if (record == nullptr) return nullptr;
  WALK_TABLE& table = walk_table();
  const char* position = position_at(record);
  WALK* own = table.row_of(record);
  if (own != nullptr && own->at == position) {
    row_ = own;
    return own;
  }
  // The walk that left this very position, else the latest started that holds it.
  const WALK* left_here = nullptr;
  const WALK* holding = nullptr;
  for (WALK* row : table.live) {
    if (row->at == position && row != own) {
      if (left_here == nullptr || row->started > left_here->started) left_here = row;
    } else if (row->begin <= position && position < row->end) {
      if (holding == nullptr || row->started > holding->started) holding = row;
    }
  }
  const WALK* found = left_here != nullptr ? left_here : holding;
  if (found == nullptr) return nullptr;
  if (found->at == position) {
    take_walk(*found);
  } else {
    resume_walk(*found, position);
  }
  return row_;
}

void PD_BSON_ITERATOR::start_walk(const char* data, uint32_t extent) {
  void* record = ensured_c_pointer();
  const char* first = static_cast<const char*>(nm_offset(data, 4));
  store_position(record, first);
  set_first_pending_at(record, 1);
  // Without readable bytes the walk stays empty: no element lies in [null, null).
  const char* begin = nullptr;
  const char* end = nullptr;
  if (data != nullptr) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // On i386 the address space ends at 2^32: no extent may wrap around it.
    uint32_t limit = static_cast<uint32_t>(UINTPTR_MAX - start);
    if (extent < limit) limit = extent;
    if (limit >= 4) {
      const int32_t declared = nm_read_le<int32_t>(data);
      const uint32_t length = declared < 0 ? 0 : std::min(static_cast<uint32_t>(declared), limit);
      begin = data + 4;
      end = data + length;
    }
  }
  // The new bounds written into the record's row, with the first element parsed. `first` is
  // `begin` when there are bounds (and lies outside the empty ones when there are none), so the
  // parse needs no lower bound.
  WALK* row = row_;
  if (row->record != record) [[unlikely]] row = &own_row();
  row->begin = begin;
  row->end = end;
  row->started = ++walk_starts;
  row->at = first;
  bson_walk::parse_element_from(row->parsed, first, end);
}

// ---------------------------------------------------------------------------------------------
// Starting, stepping, finding.

// Flattened: the start runs within this call, with the record's block and its row made out of
// line when they are still missing.
[[gnu::flatten]] void PD_BSON_ITERATOR::iterator_start(const NM_CLASS_POINTER<PD_BSON>& document) {
  start_walk(static_cast<const char*>(PD_BSON::buffer_pointer_at(nm_attached(&document)->c_pointer).c_pointer),
             UINT32_MAX);
}

int32_t PD_BSON_ITERATOR::advance_elsewhere() {
  WALK* walk = reading_walk();
  if (walk == nullptr) {
    if (internal_c_pointer != nullptr) set_first_pending(0);
    return 0;
  }
  void* record = internal_c_pointer;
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

