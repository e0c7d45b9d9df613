#include "p_src_encoding_static.h"

#include "bson_fields.h"
#include "pd_bson.h"

namespace {

// Byte k of the text, as an unsigned value.
inline uint8_t byte_at(const NM_NATURAL_8_POINTER& text, int32_t k) { return text.item_at(k); }

inline void add_error_flags(const NM_CLASS_POINTER<PD_BSON>& document, int32_t bits) {
  PD_BSON::set_error_flags_at(document.c_pointer, PD_BSON::error_flags_at(document.c_pointer) | bits);
}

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

// The '.' rule and the UTF-8 rule over `length` bytes, one loop per combination of the rules
// (so that neither is tested per byte): per position the '.' rule, then the UTF-8 rule on the
// sequence that starts there, stopping at the first bad one. -1 when the UTF-8 rule failed.
template <bool DOT, bool UTF8>
int32_t scan_text(const NM_CLASS_POINTER<PD_BSON>& document, const uint8_t* bytes, int32_t length,
                  const int8_t* counts) {
  int32_t pos = 0;
  while (pos < length) {
    const uint8_t lead = bytes[pos];
    if (DOT && lead == '.') add_error_flags(document, PD_BSON::ERROR_KEY_HAS_DOT);
    int32_t step = 1;
    // A byte below 80 is a whole sequence, valid by every rule of utf8_sequence_valid, and has
    // no continuation bytes (its table entry is 0): answered without the table.
    if (UTF8 && lead >= 0x80) {
      step = counts[lead] + 1;
      // The length test comes first: a sequence that runs past the text is not read.
      if (pos + step > length || !sequence_valid(bytes + pos, step)) {
        add_error_flags(document, PD_BSON::ERROR_BAD_UTF8);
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

int32_t P_SRC_ENCODING_STATIC::validate_text(const NM_CLASS_POINTER<PD_BSON>& document,
                                             const NM_POINTER_BASE& text, int32_t length,
                                             bool check_utf8, bool check_dot, bool check_dollar) {
  // The bytes are read in place, as the C code reads them: no pointer object per byte.
  const auto* bytes = static_cast<const uint8_t*>(text.c_pointer);
  if (check_dollar && bytes[0] == '$' && !dollar_key_allowed(bson_view_as<NM_NATURAL_8_POINTER>(text), length)) {
    add_error_flags(document, PD_BSON::ERROR_KEY_DOLLAR);
  }
  if (!check_utf8) return check_dot ? scan_text<true, false>(document, bytes, length, nullptr) : 0;
  const auto* counts = static_cast<const int8_t*>(utf8_trailing_counts()->value().c_pointer);
  return check_dot ? scan_text<true, true>(document, bytes, length, counts)
                   : scan_text<false, true>(document, bytes, length, counts);
}

int32_t P_SRC_ENCODING_STATIC::check_string_value(const NM_CLASS_POINTER<PD_BSON>& document,
                                                  const NM_POINTER_BASE& text, int32_t length) {
  return validate_text(document, text, length, true, false, false);
}

bool P_SRC_ENCODING_STATIC::dollar_key_allowed(const NM_NATURAL_8_POINTER& bytes, int32_t length) {
  if (length >= 4) {
    return byte_at(bytes, 1) == 'r' && byte_at(bytes, 2) == 'e' && byte_at(bytes, 3) == 'f';
  }
  if (length == 3) {
    return (byte_at(bytes, 1) == 'i' && byte_at(bytes, 2) == 'd') ||
           (byte_at(bytes, 1) == 'd' && byte_at(bytes, 2) == 'b');
  }
  return false;
}

bool P_SRC_ENCODING_STATIC::utf8_sequence_valid(const NM_NATURAL_8_POINTER& bytes, int32_t n) {
  return sequence_valid(static_cast<const uint8_t*>(bytes.c_pointer), n);
}
