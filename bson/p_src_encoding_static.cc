#include "bson/p_src_encoding_static.h"

#include "bson/pd_bson.h"
#include "memory/nm_bytes.h"

namespace {

// The rule of utf8_sequence_valid on the n bytes at `bytes`.
bool sequence_valid(const uint8_t* bytes, int32_t n) {
  if (n < 1 || n > 4) return false;
  const uint8_t lead = bytes[0];
  if (n == 4) {
    const uint8_t c = bytes[3];
    if (c < 0x80 || c > 0xBF) return false;
  }
  if (n >= 3) {
    const uint8_t c = bytes[2];
    if (c < 0x80 || c > 0xBF) return false;
  }
  if (n >= 2) {
    const uint8_t a = bytes[1];
    if (a > 0xBF) return false;
    switch (lead) {
      case 0xE0:
        if (a < 0xA0) return false;
        break;
      case 0xF0:
        if (a < 0x90) return false;
        break;
      case 0xF4:
        // The upper bound keeps the value at or below U+10FFFF; the lower bound keeps a byte
        // that is not a continuation (such as an ASCII letter) from being swallowed.
        if (a < 0x80 || a > 0x8F) return false;
        break;
      default:
        if (a < 0x80) return false;
        break;
    }
  }
  // A continuation byte or the start of an overlong two-byte form cannot lead; nothing above
  // U+10FFFF exists.
  return !(lead >= 0x80 && lead <= 0xC1) && lead <= 0xF4;
}

// The walk of validate_text from position `pos`: per position the '.' rule (when DOT), then
// the UTF-8 rule (when UTF8) on the sequence that starts there, stopping at the first bad one;
// one loop per combination of the rules, so that neither is tested per byte. -1 when the
// UTF-8 rule failed.
template <bool DOT, bool UTF8>
int32_t walk_text(void* record, const uint8_t* bytes, int32_t pos, int32_t length,
                  const int8_t* counts) {
  while (pos < length) {
    const uint8_t lead = bytes[pos];
    if (DOT && lead == '.') {
      PD_BSON::set_error_flags_at(record,
                                  PD_BSON::error_flags_at(record) | PD_BSON::ERROR_KEY_HAS_DOT);
    }
    int32_t step = 1;
    // A byte below 80 is a whole sequence, valid by every rule of utf8_sequence_valid, and has
    // no continuation bytes (its table entry is 0): answered without the table.
    if (UTF8 && lead >= 0x80) {
      step = counts[lead] + 1;
      // The length test comes first: a sequence that runs past the text is not read.
      if (pos + step > length || !sequence_valid(bytes + pos, step)) {
        PD_BSON::set_error_flags_at(record,
                                    PD_BSON::error_flags_at(record) | PD_BSON::ERROR_BAD_UTF8);
        return -1;
      }
    }
    pos += step;
  }
  return 0;
}

}  // namespace

NM_INTEGER_8_ARRAY P_SRC_ENCODING_STATIC::make_trailing_counts() {
  return nm_new_array<NM_INTEGER_8_ARRAY>({256});
}

void P_SRC_ENCODING_STATIC::fill_trailing_counts(NM_INTEGER_8_ARRAY& table) {
  for (int32_t lead = 0; lead < 256; ++lead) {
    int8_t count = 0;
    if (lead >= 0xFC) {
      count = 5;
    } else if (lead >= 0xF8) {
      count = 4;
    } else if (lead >= 0xF0) {
      count = 3;
    } else if (lead >= 0xE0) {
      count = 2;
    } else if (lead >= 0xC0) {
      count = 1;
    }
    table.put_at(count, lead);
  }
}

int32_t P_SRC_ENCODING_STATIC::utf8_walk(void* record, const uint8_t* bytes, int32_t pos,
                                         int32_t length, bool dot) {
  const auto* counts = static_cast<const int8_t*>(utf8_trailing_counts()->value().c_pointer);
  return dot ? walk_text<true, true>(record, bytes, pos, length, counts)
             : walk_text<false, true>(record, bytes, pos, length, counts);
}

int32_t P_SRC_ENCODING_STATIC::validate_text(const NM_CLASS_POINTER<PD_BSON>& document,
                                             const NM_POINTER_BASE& text, int32_t length,
                                             bool check_utf8, bool check_dot, bool check_dollar) {
  // The bytes are read in place, straight from the document record and the text: no pointer
  // object per byte.
  void* record = document.c_pointer;
  const auto* bytes = static_cast<const uint8_t*>(text.c_pointer);
  if (check_dollar && bytes[0] == '$' && !dollar_rule(bytes, length)) {
    add_error_flags(record, PD_BSON::ERROR_KEY_DOLLAR);
  }
  if (!check_utf8) return check_dot ? walk_text<true, false>(record, bytes, 0, length, nullptr) : 0;
  return check_dot ? scan_utf8<true>(record, bytes, length)
                   : scan_utf8<false>(record, bytes, length);
}

int32_t P_SRC_ENCODING_STATIC::check_string_value(const NM_CLASS_POINTER<PD_BSON>& document,
                                                  const NM_POINTER_BASE& text, int32_t length) {
  return validate_text(document, text, length, true, false, false);
}

bool P_SRC_ENCODING_STATIC::dollar_key_allowed(const NM_NATURAL_8_POINTER& text, int32_t length) {
  return dollar_rule(static_cast<const uint8_t*>(text.c_pointer), length);
}

bool P_SRC_ENCODING_STATIC::utf8_sequence_valid(const NM_NATURAL_8_POINTER& bytes, int32_t n) {
  return sequence_valid(static_cast<const uint8_t*>(bytes.c_pointer), n);
}
