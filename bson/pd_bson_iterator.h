// The iterator record: a position inside a finished document.
//
// A C structure of 8 bytes, alignment 4 (native i386 layout).
#ifndef BRINDLE_BSON_PD_BSON_ITERATOR_H
#define BRINDLE_BSON_PD_BSON_ITERATOR_H

#include <cstdint>

#include "bson/bson_element.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_array_array.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"
#include "system/s_string_static.h"

class PD_BSON;

namespace bson_walk {

// A range of walkable bytes: a document, or a block of documents such as a reply, from `begin`
// to `end`. Ranges are kept by address in the walk ranges (bson_iterator.cc).
struct RANGE {
  const char* begin = nullptr;
  const char* end = nullptr;
  RANGE* parent = nullptr;  // the innermost range holding this one when it was registered
  int32_t children = 0;     // the ranges registered inside this one that are still live
  bool owned = false;       // withdrawn by its owner when freed (a reply the cursor holds)
};

// The withdrawals so far (from 1): every withdrawal of ranges counts one, so that an object
// may keep the count it read with the bounds it found and check with one compare that no
// range has gone since.
extern constinit uint32_t withdrawals;

// What an object knows of the walk over its record: the element parsed at the position `at`
// the walk last wrote into the record and the walk's end bound, found while `withdrawals` was
// `seen`. Valid while the record still holds `at` and no range has been withdrawn since.
struct WALK {
  ELEMENT parsed;             // the element at `at`
  const char* at = nullptr;   // the position the walk last wrote into the record
  const char* end = nullptr;  // every byte read lies before it
  uint32_t seen = 0;          // never a count of withdrawals: a new object checks nothing yet
};

}  // namespace bson_walk

class PD_BSON_ITERATOR : public NM_UTILITIES,
                         public NM_CLASS_SKELETON<PD_BSON_ITERATOR>,
                         public S_STRING_STATIC {
 public:
  static constexpr const char* NAME = "PD_BSON_ITERATOR";
  static constexpr int32_t C_SIZE = 8;
  static constexpr int32_t C_ALIGNMENT = 4;
  static constexpr bool IS_UNION = false;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t POSITION_OFFSET      = 0;   // bytes 0-3: char *position: type byte of the current element
  static constexpr int32_t FIRST_PENDING_OFFSET = 4;   // bytes 4-7: int first_pending: the next advance stays
  // clang-format on

  // Field accessors, on the record object and (*_at) on the C address of a record.
  NM_RECORD_FIELD(NM_CHARS_FIELD, position_pointer, set_position, POSITION_OFFSET)
  NM_RECORD_FIELD(NM_VALUE_FIELD<int32_t>, first_pending, set_first_pending, FIRST_PENDING_OFFSET)

  // --- Walking a document (bson_iterator.cc; the readers in bson_readers.cc) ---------------
  //
  // The bounds of a walk. The bytes a start walks are its document's: from the start to the
  // document's declared length, cut to the extent of the pointer it was started with when
  // that extent is known, and to the end of the reply the document lies in. Every step and
  // every read stays inside them: an element that does not lie wholly within those bytes (a
  // key without its NUL, a length leading past the end or below zero, a text without its NUL,
  // a sub-document or a scope longer than its element) ends the walk as a terminator does:
  // iterator_advance answers 0 from then on, and the readers read an empty element of type 0
  // (zero numbers, empty texts, pointers at zero bytes kept for the run). A fixed-width read
  // that would cross the end reads 0. Bytes given by an address of unknown extent (a document
  // record's buffer) are trusted to hold the declared length: whoever hands such a document
  // out (the cursor, for a document inside a received reply) checks that it lies within the
  // bytes it has.
  //
  // Which bounds a record is read with. The bounds belong to the bytes, not to the records:
  // the walkable bytes are ranges kept by address, one table for the process (the whole system
  // is single-threaded). A start reads with the range of exactly the bytes it walks when there
  // is one, a start of unknown extent inside a reply the cursor holds with the reply's range;
  // any other start registers the bytes it walks. A range registered where others lie
  // replaces the ones that begin inside it or cross it (bytes freed and reused: the later
  // document wins). A record's bounds are the innermost range holding its position. Each
  // object keeps its walk's end, the position the walk last wrote into the record, the element
  // parsed there and the count of range withdrawals when it found them, so that a step checks
  // two values and parses the next element; the end of the object that started a walk is the
  // walk's own (a document inside a reply ends before the reply does). A record whose
  // position is not the one its object left (a byte copy, a step through another object over
  // the record), or read after ranges were withdrawn, finds the innermost range holding its
  // position again (for a document inside a reply, the reply's), keeping its own end while it
  // stands where its walk left it; a record whose position no range holds reads as ended.
  // Nothing is kept per record, so records in C memory, temporaries and assignments leave
  // nothing behind, and a start or a step scans nothing: a start over the range found last
  // reads one cell, other lookups go by address through the ordered table.
  //
  // Ranges over what is gone. A range goes with its bytes: release_document withdraws the
  // ranges inside the bytes it frees, and the cursor those inside a reply it releases
  // (withdraw_walkable_bytes). A range of bytes freed by other means (a buffer the caller frees
  // with free()) stays until a range registered over those bytes replaces it; a later start
  // inside it registers its own bytes, so it is read only by records still positioned inside
  // it from before. Two objects may walk one document at the same time, each with its own
  // record.
  //
  // Assignment is the structures' (ARCHITECTURE.md): constructing an iterator object from an
  // element or a pointee binds it to that record; every assignment, copy or move, writes the
  // source's 8 bytes into the record the target designates and never places the target over
  // another record. The target takes what the source knows of the walk.

  PD_BSON_ITERATOR() = default;
  PD_BSON_ITERATOR(const PD_BSON_ITERATOR& other);
  PD_BSON_ITERATOR(PD_BSON_ITERATOR&& other) noexcept;
  PD_BSON_ITERATOR& operator=(const PD_BSON_ITERATOR& other);
  PD_BSON_ITERATOR& operator=(PD_BSON_ITERATOR&& other) noexcept;
  // The structure's dispose; the object then knows no walk, and reads as ended.
  void dispose() {
    walk_ = bson_walk::WALK();
    NM_CLASS::dispose();
  }

  // position := the document's buffer + 4, first_pending := 1: the next advance answers the
  // first element's type without moving. A null buffer gives an empty walk.
  void iterator_start(const NM_CLASS_POINTER<PD_BSON>& document);
  // The same over the bytes of a document given by its first byte (its length prefix). A
  // pointer of negative extent (past the end of its block) has no bytes: an empty walk.
  void iterator_start_at_buffer(const NM_INTEGER_8_POINTER& bytes);
  // Steps over the current element and answers the type code of the element now current, 0 at
  // the end (and on every later call). Stepping over an element whose type code is unknown
  // (19 to 127, or negative) writes "error: unknown type: <code>" on the standard error stream
  // and exits with status -5.
  int32_t iterator_advance();
  // The current type byte, sign-extended; 0 at the end.
  int32_t element_type_code();
  // Walks `document` from its start to the first element whose key equals `key` and answers
  // its type code (the iterator stays on it), or 0 when there is none. Top-level keys only.
  int32_t find_element(const NM_CLASS_POINTER<PD_BSON>& document, const NM_INTEGER_8_POINTER& key);

  // The readers of the current element. Pointers point into the document's bytes, with the
  // extent that is left of them.
  NM_INTEGER_8_POINTER element_key_ptr();
  NM_INTEGER_8_POINTER element_value_ptr();
  int8_t raw_byte_at_value();
  int32_t raw_int32_at_value();
  int64_t raw_int64_at_value();
  double raw_double_at_value();
  int64_t value_as_date();  // raw_int64_at_value
  // The 12 value bytes as an object id record, whatever the type; nothing is copied.
  NM_CLASS_POINTER<PD_BSON_OID_T> value_as_oid_ptr();
  // Conversions by type: booleans, 32- and 64-bit integers and doubles convert into each other
  // (doubles truncate toward zero; a NaN or a double out of range gives the lowest value of the
  // integer type); end and null give 0; value_as_bool answers 1 for any other type, the others
  // 0.
  int32_t value_as_bool();
  int32_t value_as_int();
  int64_t value_as_long();
  double value_as_double();
  // The text of a string or symbol; an empty C string for any other type, never null.
  NM_INTEGER_8_POINTER value_as_string();

  // Readers of the iterator at element 0 of `iterator`, callable on any record.
  // The 32-bit length at the value (for a text: its length with its NUL), whatever the type.
  static int32_t value_string_length(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator);
  // The value itself: for a regular expression its pattern, followed by its options.
  static NM_INTEGER_8_POINTER value_as_regex_pattern(
      const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator);
  // The code text of a string, a code or a code with scope; a null pointer for other types.
  static NM_INTEGER_8_POINTER value_as_code(const NM_CLASS_POINTER<PD_BSON_ITERATOR>& iterator);

  // --- Decimal key table (bson_decimal_keys.cc) --------------------------------------------

  static constexpr int32_t DECIMAL_KEY_COUNT = 1000;  // rows: the texts of 0 to 999
  static constexpr int32_t DECIMAL_KEY_WIDTH = 4;     // bytes per row: up to 3 digits and NULs

  // Writes the decimal text of `i` at `text`: for 0 to 999 the 4 bytes of its table row
  // (trailing NULs included), otherwise through the sprintf hook with "%d" (up to 12 bytes).
  void decimal_key_text(const NM_INTEGER_8_POINTER& text, int32_t i);
  // 1000 rows of 4 C chars: row i holds the decimal text of i padded with NULs. Built on first
  // use and kept for the run.
  NM_CELL(NM_ARRAY_ARRAY<int8_t>, decimal_key_table, new_decimal_key_table)

  // Registers the `count` bytes at `bytes` as a block of documents its owner withdraws when
  // it frees it (the cursor, for a reply it holds): documents started inside it are read
  // within it without ranges of their own.
  static void register_walkable_bytes(const char* bytes, uint32_t count);
  // Withdraws the ranges that begin in the `count` bytes at `bytes`, which are about to be
  // freed: the records positioned inside them read as ended, and a later document at the same
  // address is never read with their bounds.
  static void withdraw_walkable_bytes(const char* bytes, uint32_t count);
  // For tests: the live ranges, and the entries ever made for them (the table's memory).
  static int32_t live_range_count();
  static int32_t range_entry_count();

 private:
  friend class PD_BSON;  // the printer keeps the walks of the enclosing documents

  static NM_ARRAY_ARRAY<int8_t> new_decimal_key_table();

  void start_walk(const char* data, uint32_t extent);
  static NM_INTEGER_8_POINTER empty_text();
  // A pointer made once over one object id: the element type and size that a creation would
  // look up. Inline, so that a reader pays one check once it is made.
  static const NM_CLASS_POINTER<PD_BSON_OID_T>& oid_pointer_prototype() {
    static constinit NM_ONCE<const NM_CLASS_POINTER<PD_BSON_OID_T>> prototype;
    return *prototype.get(new_oid_pointer_prototype);
  }
  static const NM_CLASS_POINTER<PD_BSON_OID_T>* new_oid_pointer_prototype();
  static const char* zero_bytes();  // zero bytes kept for the run, for an id of an ended walk
  void unknown_type_failure(int32_t type);

  // True while the record holds the position this object's walk left there and the range the
  // walk reads with is live (no range withdrawn since): the walk's element and bounds are then
  // those of the record. An object without a record knows no walk (a dispose and a move away
  // forget it), so the record is read only when the count of withdrawals matches.
  bool knows_record(const void* record) const {
    return walk_.seen == bson_walk::withdrawals &&
           walk_.at == static_cast<const char*>(nm_address_field(record, POSITION_OFFSET));
  }
  // The element under the iterator: the one its walk parsed at the position it left in the
  // record, or (the record's bytes written outside the walk) the one current_element finds.
  const bson_walk::ELEMENT& element_here() {
    if (knows_record(internal_c_pointer)) [[likely]]
      return walk_.parsed;
    return current_element(*this);
  }
  static const bson_walk::ELEMENT& current_element(PD_BSON_ITERATOR& iterator);
  // Makes walk_ that of the record's position: the innermost range holding it (none: ended),
  // with the element there parsed. The end this object's own walk had is kept when the record
  // is still where that walk left it.
  void find_walk();
  // iterator_advance for every case the inline step leaves: a record this object does not
  // know, the end, an element of no value bytes or of an unknown type.
  int32_t advance_elsewhere();

  bson_walk::WALK walk_;
};

// The step, inline: a record that reads with the row it found, at the position the walk left,
// answers its first element, stays at the end, or steps over an element of value bytes and
// parses the next one; every other case is stepped out of line.
inline int32_t PD_BSON_ITERATOR::iterator_advance() {
  void* record = internal_c_pointer;
  if (knows_record(record)) [[likely]] {
    bson_walk::ELEMENT& element = walk_.parsed;
    if (first_pending_at(record) != 0) {
      set_first_pending_at(record, 0);
      return element.type;
    }
    if (element.size > 0) [[likely]] {
      // The next element lies after this one, which lies within the bounds: no lower bound
      // to check.
      const char* next = element.value + element.size;
      std::memcpy(nm_offset(record, POSITION_OFFSET), &next, sizeof next);
      walk_.at = next;
      bson_walk::parse_element_from(element, next, walk_.end);
      return element.type;
    }
    // At the terminator, or at an element that does not lie within the document: stay.
    if (element.type == PC_BSON_TYPE::BSON_EOO) return 0;
  }
  return advance_elsewhere();
}

// The readers of fixed-size values, inline: between two steps they read the element parsed by
// the step.

inline int32_t PD_BSON_ITERATOR::element_type_code() { return element_here().type; }
inline int8_t PD_BSON_ITERATOR::raw_byte_at_value() {
  return bson_walk::read_at<int8_t>(element_here(), 0);
}
inline int32_t PD_BSON_ITERATOR::raw_int32_at_value() {
  return bson_walk::read_at<int32_t>(element_here(), 0);
}
inline int64_t PD_BSON_ITERATOR::raw_int64_at_value() {
  return bson_walk::read_at<int64_t>(element_here(), 0);
}
inline double PD_BSON_ITERATOR::raw_double_at_value() {
  return bson_walk::read_at<double>(element_here(), 0);
}

inline int32_t PD_BSON_ITERATOR::value_as_bool() {
  const bson_walk::ELEMENT& element = element_here();
  switch (element.type) {
    case PC_BSON_TYPE::BSON_BOOL:
      return bson_walk::read_at<int8_t>(element, 0);
    case PC_BSON_TYPE::BSON_INT:
      return bson_walk::read_at<int32_t>(element, 0) != 0;
    case PC_BSON_TYPE::BSON_LONG:
      return bson_walk::read_at<int64_t>(element, 0) != 0;
    case PC_BSON_TYPE::BSON_DOUBLE:
      return bson_walk::read_at<double>(element, 0) != 0.0;
    case PC_BSON_TYPE::BSON_EOO:
    case PC_BSON_TYPE::BSON_NULL:
      return 0;
    default:
      return 1;
  }
}

inline NM_INTEGER_8_POINTER PD_BSON_ITERATOR::value_as_string() {
  const bson_walk::ELEMENT& element = element_here();
  if (element.type != PC_BSON_TYPE::BSON_STRING && element.type != PC_BSON_TYPE::BSON_SYMBOL)
    return empty_text();
  return nm_pointer_over<NM_INTEGER_8_POINTER>(
      element.value + 4, static_cast<int32_t>(element.end - (element.value + 4)));
}

inline void PD_BSON_ITERATOR::iterator_start_at_buffer(const NM_INTEGER_8_POINTER& bytes) {
  const int32_t extent = bytes.byte_count;
  // A negative extent (a pointer past the end of its block) has no bytes: an empty walk.
  start_walk(static_cast<const char*>(bytes.c_pointer),
             extent == NM_POINTER_BASE::UNKNOWN_EXTENT ? UINT32_MAX
             : extent < 0                              ? 0
                                                       : static_cast<uint32_t>(extent));
}

inline NM_CLASS_POINTER<PD_BSON_OID_T> PD_BSON_ITERATOR::value_as_oid_ptr() {
  const bson_walk::ELEMENT& element = element_here();
  return nm_copy_at(oid_pointer_prototype(),
                    bson_walk::available(element) >= 12 ? element.value : zero_bytes());
}

inline int32_t PD_BSON_ITERATOR::value_as_int() {
  return bson_walk::number_as<int32_t>(element_here());
}
inline int64_t PD_BSON_ITERATOR::value_as_long() {
  return bson_walk::number_as<int64_t>(element_here());
}
inline double PD_BSON_ITERATOR::value_as_double() {
  return bson_walk::number_as<double>(element_here());
}

#endif
