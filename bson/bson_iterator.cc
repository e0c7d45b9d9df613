// The iterator and the value readers: reading a BSON document in place.
//
// An iterator record walks the elements of a document's bytes from the first element to the
// terminator; the readers decode the key and the value of the element under it. Keys, texts,
// object ids and sub-documents are answered as pointers into the document's own bytes.
//
// Reading only what the document holds. Documents come from servers on the network, so every
// step and every read is bounded by the bytes the document really has: its declared length,
// cut to the extent of the pointer it was given by (when that extent is known). A start writes
// those bounds into the walk table's row of the record (see the header for which record reads
// with which bounds); an object keeps the row it found, so a step costs no lookup.
//
// The element under the iterator is readable when its key has its NUL before the bound and its
// value, by the size its type gives, lies wholly before the bound, with sane inner lengths
// (no negative length; a text ends with its NUL at its stated length; a sub-document has at
// least its 5 bytes; the code and the scope of a code-with-scope element lie inside it). An
// element that is not readable ends the walk as a terminator would: `iterator_advance` answers
// 0 from then on and the readers read an empty element of type 0 (zero numbers, empty texts,
// and pointers at zero bytes kept for the run). Positions only move forward, so no walk runs
// backwards or forever. A read wider than what is left of the document reads 0.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <deque>
#include <type_traits>
#include <vector>

#include "nm_static.h"
#include "p_src_bson_static.h"
#include "pc_bson_type.h"
#include "pd_bson.h"
#include "pd_bson_iterator.h"
#include "pd_bson_oid_t.h"
#include "pd_bson_timestamp_t.h"

constinit bson_walk::WALK bson_walk::no_row{&bson_walk::no_row, nullptr, nullptr, nullptr, 0, {}};

using bson_walk::ELEMENT;
using bson_walk::WALK;
using bson_walk::available;
using bson_walk::read_at;

namespace {

// The empty element that an ended walk reads: type 0, an empty key, then zero value bytes,
// enough for the widest fixed-size read (an object id).
constexpr int32_t EMPTY_ELEMENT_SIZE = 32;
const char empty_element[EMPTY_ELEMENT_SIZE] = {};
const char* const empty_element_end = empty_element + EMPTY_ELEMENT_SIZE;

template <class T>
T read_le(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void* c_address(const char* p) { return const_cast<char*>(p); }

// A char pointer over [p, end): the extent left of the document from p on.
NM_INTEGER_8_POINTER char_pointer(const char* p, const char* end) {
  NM_INTEGER_8_POINTER pointer;
  pointer.c_pointer = c_address(p);
  pointer.byte_count = static_cast<int32_t>(end - p);
  return pointer;
}

NM_INTEGER_8_POINTER pointer_at(const ELEMENT& element, const char* p) { return char_pointer(p, element.end); }

// The key and the value; for the empty element an empty key and zero value bytes.
NM_INTEGER_8_POINTER key_pointer(const ELEMENT& element) {
  return element.key != nullptr ? pointer_at(element, element.key)
                                : char_pointer(empty_element + 1, empty_element_end);
}
NM_INTEGER_8_POINTER value_pointer(const ELEMENT& element) {
  return element.value != nullptr ? pointer_at(element, element.value)
                                  : char_pointer(empty_element + 2, empty_element_end);
}

constexpr int32_t UNKNOWN_TYPE = -1;
constexpr int32_t MALFORMED = -2;

// The length n of a text value at p (n counts the NUL that ends the text), or MALFORMED when
// the text does not lie within `available` bytes or does not end with its NUL.
int32_t text_length(const char* p, uint32_t available) {
  if (available < 4) return MALFORMED;
  const int32_t n = read_le<int32_t>(p);
  if (n < 1 || static_cast<uint32_t>(n) > available - 4 || p[4 + n - 1] != 0) return MALFORMED;
  return n;
}

// The length of a sub-document at p, or MALFORMED when it is shorter than an empty document
// or does not lie within `available` bytes.
int32_t document_length(const char* p, uint32_t available) {
  if (available < 4) return MALFORMED;
  const int32_t n = read_le<int32_t>(p);
  if (n < 5 || static_cast<uint32_t>(n) > available) return MALFORMED;
  return n;
}

// The number of value bytes of an element of a variable-size `type` whose value starts at
// `value` (the size that a step goes over), or MALFORMED.
int32_t variable_value_size(int32_t type, const char* value, uint32_t available) {
  switch (type) {
    case PC_BSON_TYPE::BSON_STRING:
    case PC_BSON_TYPE::BSON_CODE:
    case PC_BSON_TYPE::BSON_SYMBOL: {
      const int32_t n = text_length(value, available);
      return n == MALFORMED ? MALFORMED : 4 + n;
    }
    case PC_BSON_TYPE::BSON_OBJECT:
    case PC_BSON_TYPE::BSON_ARRAY:
      return document_length(value, available);
    case PC_BSON_TYPE::BSON_BINDATA: {
      if (available < 5) return MALFORMED;
      const int32_t n = read_le<int32_t>(value);
      if (n < 0 || static_cast<uint32_t>(n) > available - 5) return MALFORMED;
      return 5 + n;
    }
    case PC_BSON_TYPE::BSON_REGEX: {
      // Two texts, the pattern and the options, each with its NUL.
      const char* pattern_end = static_cast<const char*>(std::memchr(value, 0, available));
      if (pattern_end == nullptr) return MALFORMED;
      const uint32_t rest = available - static_cast<uint32_t>(pattern_end + 1 - value);
      const char* options_end = static_cast<const char*>(std::memchr(pattern_end + 1, 0, rest));
      if (options_end == nullptr) return MALFORMED;
      return static_cast<int32_t>(options_end + 1 - value);
    }
    case PC_BSON_TYPE::BSON_DBREF: {
      const int32_t n = text_length(value, available);
      if (n == MALFORMED || available - 4 - static_cast<uint32_t>(n) < 12) return MALFORMED;
      return 16 + n;
    }
    case PC_BSON_TYPE::BSON_CODEWSCOPE: {
      // The total length, the code as a text, then the scope document, all inside the total.
      if (available < 4) return MALFORMED;
      const int32_t n = read_le<int32_t>(value);
      if (n < 4 || static_cast<uint32_t>(n) > available) return MALFORMED;
      const int32_t code = text_length(value + 4, static_cast<uint32_t>(n - 4));
      if (code == MALFORMED) return MALFORMED;
      const int32_t scope_at = 8 + code;
      if (document_length(value + scope_at, static_cast<uint32_t>(n - scope_at)) == MALFORMED) {
        return MALFORMED;
      }
      return n;
    }
    default:
      return MALFORMED;
  }
}

// The value sizes of the types whose values have a fixed size; VARIABLE for the others, which
// variable_value_size works out from the value itself.
constexpr int8_t VARIABLE = 15;
constexpr int8_t fixed_value_size[19] = {
    0,         // 0 end of document (not looked up)
    8,         // 1 double
    VARIABLE,  // 2 string
    VARIABLE,  // 3 embedded document
    VARIABLE,  // 4 array
    VARIABLE,  // 5 binary data
    0,         // 6 undefined
    12,        // 7 object id
    1,         // 8 boolean
    8,         // 9 UTC date-time
    0,         // 10 null
    VARIABLE,  // 11 regular expression
    VARIABLE,  // 12 DB pointer
    VARIABLE,  // 13 JavaScript code
    VARIABLE,  // 14 symbol
    VARIABLE,  // 15 code with scope
    4,         // 16 32-bit integer
    8,         // 17 timestamp
    8,         // 18 64-bit integer
};

// Fills `element` with the element at `position` within the bounds of `walk`, or with the
// empty element when there is none that is readable (the terminator included).
inline void parse_element(ELEMENT& element, const char* position, const WALK& walk) {
  const char* end = walk.end;
  if (position < walk.begin || position >= end || *position == 0) {
    element = ELEMENT();
    return;
  }
  const int32_t type = static_cast<int8_t>(*position);
  const char* key = position + 1;
  // Keys are short: a plain scan is quicker than a call of memchr. When the last byte within
  // the bounds is a NUL (as a document's terminator is), the scan stops at a NUL before the end
  // without checking the end on every byte.
  const char* key_end = key;
  if (end[-1] == 0) [[likely]] {
    while (*key_end != 0) ++key_end;
  } else {
    while (key_end < end && *key_end != 0) ++key_end;
    if (key_end == end) {
      element = ELEMENT();
      return;
    }
  }
  const char* value = key_end + 1;
  const uint32_t left = static_cast<uint32_t>(end - value);
  int32_t size;
  if (static_cast<uint32_t>(type) > PC_BSON_TYPE::BSON_LONG) {
    size = UNKNOWN_TYPE;
  } else if (const int32_t fixed = fixed_value_size[type]; fixed != VARIABLE) {
    size = static_cast<uint32_t>(fixed) > left ? MALFORMED : fixed;
  } else if (type == PC_BSON_TYPE::BSON_STRING) {
    // The most common variable size, worked out here without a call.
    const int32_t n = text_length(value, left);
    size = n == MALFORMED ? MALFORMED : 4 + n;
  } else {
    size = variable_value_size(type, value, left);
  }
  if (size == MALFORMED) {
    element = ELEMENT();
    return;
  }
  element.type = type;
  element.key = key;
  element.value = value;
  element.size = size;
  element.end = end;
}

// The iterator's `position` field, read in its C block.
const char* position_at(const void* record) {
  const char* position;
  std::memcpy(&position, nm_offset(record, PD_BSON_ITERATOR::POSITION_OFFSET), sizeof position);
  return position;
}

void store_position(void* record, const char* position) {
  std::memcpy(nm_offset(record, PD_BSON_ITERATOR::POSITION_OFFSET), &position, sizeof position);
}

const ELEMENT ended_element;

// Parses the element at `position` into `walk`, which now stands there.
[[gnu::always_inline]] inline void parse_inline(WALK& walk, const char* position) {
  walk.at = position;
  parse_element(walk.parsed, position, walk);
}
[[gnu::noinline]] void parse_into(WALK& walk, const char* position) { parse_inline(walk, position); }

// The walk table: a row per record that a walk runs over, found by the record's address.
// Rows are never freed, only withdrawn and reused, so that an object may keep a pointer to the
// row it last read with and check it by the record the row now belongs to. The live rows are
// few (one per record being walked): a lookup scans them, after the row found last.
struct WALK_TABLE {
  std::deque<WALK> rows;
  std::vector<WALK*> free_rows;
  std::vector<WALK*> live;     // the rows in use, in no order
  WALK* last_found = nullptr;  // the row a lookup found last
  uint64_t starts = 0;         // the starts so far, the order of the walks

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
WALK_TABLE& walk_table() {
  static WALK_TABLE* const table = new WALK_TABLE();
  return *table;
}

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

WALK& PD_BSON_ITERATOR::own_row() {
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
  set_first_pending(1);
  // Without readable bytes the walk stays empty: no element lies in [null, null).
  const char* begin = nullptr;
  const char* end = nullptr;
  if (data != nullptr) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // On i386 the address space ends at 2^32: no extent may wrap around it.
    uint32_t limit = static_cast<uint32_t>(UINTPTR_MAX - start);
    if (extent < limit) limit = extent;
    if (limit >= 4) {
      const int32_t declared = read_le<int32_t>(data);
      const uint32_t length = declared < 0 ? 0 : std::min(static_cast<uint32_t>(declared), limit);
      begin = data + 4;
      end = data + length;
    }
  }
  // The new bounds, with nothing parsed yet, written into the record's row.
  WALK* row = row_;
  if (row->record != record) row = &own_row();
  row->begin = begin;
  row->end = end;
  row->started = ++walk_table().starts;
  parse_inline(*row, first);
}

// ---------------------------------------------------------------------------------------------
// Starting, stepping, finding.

void PD_BSON_ITERATOR::iterator_start(const NM_CLASS_POINTER<PD_BSON>& document) {
  start_walk(static_cast<const char*>(PD_BSON::buffer_pointer_at(nm_attached(&document)->c_pointer).c_pointer),
             UINT32_MAX);
}

int32_t PD_BSON_ITERATOR::iterator_advance() {
  WALK* walk = reading_walk();
  if (walk == nullptr) {
    if (internal_c_pointer != nullptr) set_first_pending(0);
    return 0;
  }
  void* record = internal_c_pointer;
  const ELEMENT& element = walk->parsed;
  if (first_pending() != 0) {
    set_first_pending(0);
    return element.type;
  }
  if (element.size == UNKNOWN_TYPE) {
    unknown_type_failure(element.type);
    return 0;
  }
  // At the terminator, or at an element that does not lie within the document: stay.
  if (element.type == 0) return 0;
  const char* next = element.value + element.size;
  store_position(record, next);
  parse_inline(*walk, next);
  return walk->parsed.type;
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

// ---------------------------------------------------------------------------------------------
// Readers.

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::element_key_ptr() {
  return key_pointer(element_here());
}

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::element_value_ptr() {
  return value_pointer(element_here());
}

int64_t PD_BSON_ITERATOR::value_as_date() { return raw_int64_at_value(); }

const NM_CLASS_POINTER<PD_BSON_OID_T>* PD_BSON_ITERATOR::new_oid_pointer_prototype() {
  return new NM_CLASS_POINTER<PD_BSON_OID_T>(nm_from_pointer_and_count<NM_CLASS_POINTER<PD_BSON_OID_T>>(nullptr, 1));
}

const char* PD_BSON_ITERATOR::zero_bytes() { return empty_element + 2; }

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::empty_text() {
  // The literal "", looked up once and kept.
  static constinit NM_ONCE<const NM_INTEGER_8_POINTER> empty;
  return *empty.get([] { return new NM_INTEGER_8_POINTER(nm_cast<NM_INTEGER_8_POINTER>(c_string_literal(""))); });
}

int32_t PD_BSON_ITERATOR::value_string_length(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  return nm_attached(&iterator)->item_at(0).raw_int32_at_value();
}

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::value_as_regex_pattern(
    const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  return nm_attached(&iterator)->item_at(0).element_value_ptr();
}

NM_INTEGER_8_POINTER PD_BSON_ITERATOR::value_as_code(
    const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  PD_BSON_ITERATOR at = nm_attached(&iterator)->item_at(0);
  const ELEMENT& element = current_element(at);
  switch (element.type) {
    case PC_BSON_TYPE::BSON_STRING:
    case PC_BSON_TYPE::BSON_CODE:
      return pointer_at(element, element.value + 4);
    case PC_BSON_TYPE::BSON_CODEWSCOPE:
      return pointer_at(element, element.value + 8);
    default:
      return nm_null<NM_INTEGER_8_POINTER>();
  }
}

// ---------------------------------------------------------------------------------------------
// Readers that fill records (routines of the document record).

PD_BSON_TIMESTAMP_T PD_BSON::element_timestamp(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator) {
  PD_BSON_ITERATOR at = nm_attached(&iterator)->item_at(0);
  const ELEMENT& element = at.element_here();
  PD_BSON_TIMESTAMP_T timestamp = nm_new_struct<PD_BSON_TIMESTAMP_T>();
  void* block = timestamp.ensured_c_pointer();
  const int32_t increment = read_at<int32_t>(element, 0);
  const int32_t seconds = read_at<int32_t>(element, 4);
  // The offsets by name, looked up once for the run.
  static const int32_t i_offset = PD_BSON_TIMESTAMP_T::field_offset("i");
  static const int32_t t_offset = PD_BSON_TIMESTAMP_T::field_offset("t");
  NM_INTEGER_32_POINTER::c_write(block, i_offset, increment);
  NM_INTEGER_32_POINTER::c_write(block, t_offset, seconds);
  return timestamp;
}

void PD_BSON::element_code_scope(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator,
                                 const NM_CLASS_POINTER<PD_BSON>& scope) {
  PD_BSON_ITERATOR at = nm_attached(&iterator)->item_at(0);
  const ELEMENT& element = at.element_here();
  PD_BSON record = nm_attached(&scope)->item_at(0);
  if (element.type != PC_BSON_TYPE::BSON_CODEWSCOPE) {
    record.make_empty_document();
    return;
  }
  const int32_t code_length = read_at<int32_t>(element, 4);
  record.set_buffer(pointer_at(element, element.value + 8 + code_length));
  record.clear_builder_state();
  record.set_finished(1);
}
