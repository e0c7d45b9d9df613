// The encoding checks of the BSON layer: UTF-8 validity of keys and string values, and the key
// rules on '.' and a leading '$'.
//
// A unit without state but its one table; its routines are always called on a fresh unit
// object, except the builder's two checks (check_key_at, check_value_at), which need none and
// are static. They record what they find by OR-ing bits into the `error_flags` of the document
// record they are given: PD_BSON::ERROR_BAD_UTF8, ERROR_KEY_HAS_DOT and ERROR_KEY_DOLLAR.
// Texts are reached through any pointer object and read as unsigned bytes, with an explicit
// length; nothing at or past the length is read, except byte 0 by the '$' test (a key is a C
// string, so that byte is its NUL when the length is 0).
#ifndef BRINDLE_BSON_P_SRC_ENCODING_STATIC_H
#define BRINDLE_BSON_P_SRC_ENCODING_STATIC_H

#include <cstdint>

#include "bson/pd_bson.h"
#include "memory/nm_array.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class.h"
#include "memory/nm_pointer.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"

class P_SRC_ENCODING_STATIC : public NM_UTILITIES {
 public:
  // Checks `length` bytes of `text` by the rules switched on, in the order: the '$' rule on
  // byte 0, then per position the '.' rule and the UTF-8 rule. With the UTF-8 rule on, only
  // the first byte of each sequence is tested for '.', and the walk stops at the first bad
  // sequence. Answers -1 when the UTF-8 rule failed (ERROR_BAD_UTF8 set), else 0; a '.' or a
  // refused '$' only sets its bit.
  int32_t validate_text(const NM_CLASS_POINTER<PD_BSON>& document, const NM_POINTER_BASE& text,
                        int32_t length, bool check_utf8, bool check_dot, bool check_dollar);

  // The check of a string value: the UTF-8 rule alone.
  int32_t check_string_value(const NM_CLASS_POINTER<PD_BSON>& document, const NM_POINTER_BASE& text,
                             int32_t length);

  // True for the keys that may start with '$': "$ref" and anything longer whose bytes 1 to 3
  // are "ref", and exactly "$id" and "$db". Byte 0 is not looked at.
  bool dollar_key_allowed(const NM_NATURAL_8_POINTER& text, int32_t length);

  // True when the n bytes at s form one well-formed UTF-8 sequence of 1 to 4 bytes: no
  // overlong form, nothing above U+10FFFF, every byte after the lead a continuation byte
  // (80 to BF). The three-byte forms of the UTF-16 surrogates (ED A0 80 to ED BF BF) are
  // accepted.
  bool utf8_sequence_valid(const NM_NATURAL_8_POINTER& s, int32_t n);

  // Number of continuation bytes after a lead byte, indexed by its unsigned value: 0 for 00-BF,
  // 1 for C0-DF, 2 for E0-EF, 3 for F0-F7, 4 for F8-FB, 5 for FC-FF.
  NM_CELL(NM_INTEGER_8_ARRAY, utf8_trailing_counts, make_trailing_counts, fill_trailing_counts)

  // The two checks the builder makes, on the document record at the C address `record`, with
  // the same results and bits as validate_text: a key by all three rules, a string value by
  // the UTF-8 rule alone. Inline, and without a pointer object, as they run on every append.
  [[gnu::always_inline]] static int32_t check_key_at(void* record, const void* key,
                                                     int32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(key);
    if (bytes[0] == '$' && !dollar_rule(bytes, length))
      add_error_flags(record, PD_BSON::ERROR_KEY_DOLLAR);
    return scan_utf8<true>(record, bytes, length);
  }
  [[gnu::always_inline]] static int32_t check_value_at(void* record, const void* text,
                                                       int32_t length) {
    return scan_utf8<false>(record, static_cast<const uint8_t*>(text), length);
  }

 private:
  static NM_INTEGER_8_ARRAY make_trailing_counts();
  static void fill_trailing_counts(NM_INTEGER_8_ARRAY& table);

  static void add_error_flags(void* record, int32_t bits) {
    PD_BSON::set_error_flags_at(record, PD_BSON::error_flags_at(record) | bits);
  }
  // dollar_key_allowed on the bytes at `text`.
  static bool dollar_rule(const uint8_t* text, int32_t length) {
    if (length >= 4) return text[1] == 'r' && text[2] == 'e' && text[3] == 'f';
    if (length == 3)
      return (text[1] == 'i' && text[2] == 'd') || (text[1] == 'd' && text[2] == 'b');
    return false;
  }

  // The '.' rule (when DOT) and the UTF-8 rule over `length` bytes. ASCII bytes are whole
  // sequences, valid by every rule, so a run of them is tested four at a time: a word with no
  // byte of 80 or above is passed, and marked when one of its bytes is '.'. From the first byte
  // of 80 or above on, utf8_walk goes on sequence by sequence. No byte at or past `length` is
  // read.
  template <bool DOT>
  [[gnu::always_inline]] static int32_t scan_utf8(void* record, const uint8_t* bytes,
                                                  int32_t length) {
    int32_t pos = 0;
    for (; length - pos >= 4; pos += 4) {
      const uint32_t word = nm_read_le<uint32_t>(bytes, pos);
      if ((word & 0x80808080u) != 0) return utf8_walk(record, bytes, pos, length, DOT);
      if (DOT) {
        // A byte of the word equals '.' exactly when the same byte of `dots` is 0.
        const uint32_t dots = word ^ 0x2E2E2E2Eu;
        if (((dots - 0x01010101u) & ~dots & 0x80808080u) != 0)
          add_error_flags(record, PD_BSON::ERROR_KEY_HAS_DOT);
      }
    }
    for (; pos < length; ++pos) {
      const uint8_t lead = bytes[pos];
      if (lead >= 0x80) return utf8_walk(record, bytes, pos, length, DOT);
      if (DOT && lead == '.') add_error_flags(record, PD_BSON::ERROR_KEY_HAS_DOT);
    }
    return 0;
  }
  // The walk of validate_text with the UTF-8 rule on, from position `pos` to `length`.
  static int32_t utf8_walk(void* record, const uint8_t* bytes, int32_t pos, int32_t length,
                           bool dot);
};

#endif
