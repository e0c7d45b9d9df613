// Fuzz target: the encoding checks on texts from outside (keys and string values, such as the
// demo's name answers), and the builder that stores them.
//
// The first input byte chooses the check, the rest is the text:
//   mode 0: validate_key_text (all three rules) on the text as a C string;
//   mode 1: check_string_value (the UTF-8 rule) on the text of explicit length;
//   mode 2: validate_text with the three switches taken from bits 2 to 4 of the first byte;
//   mode 3: the text split at its first NUL into a key and a value, stored with
//           append_string_element and read back with the iterator.
// Every result and every error bit is compared with an independent reading of the rules: a
// UTF-8 decoder (no overlong form, nothing above U+10FFFF, the three-byte surrogate forms
// accepted), the '.' rule on the bytes before the first bad sequence, the '$' rule on the
// first byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bson/p_src_bson_static.h"
#include "bson/p_src_encoding_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "fuzz/fuzz_support.h"

namespace {

// The length of the longest prefix of `text` made of whole well-formed UTF-8 sequences, as a
// decoder reads them; text.size() when the whole text is well formed.
size_t valid_utf8_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (text.size() - i < length) return i;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t b = static_cast<uint8_t>(text[i + k]);
      if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return i;
    }
    i += length;
  }
  return i;
}

bool dollar_allowed(std::string_view key) {
  if (key.size() >= 4) return key.substr(1, 3) == "ref";
  if (key.size() == 3) return key.substr(1) == "id" || key.substr(1) == "db";
  return false;
}

struct EXPECTED {
  int32_t result;
  int32_t flags;
};

EXPECTED expected(std::string_view text, bool utf8, bool dot, bool dollar) {
  const size_t good = utf8 ? valid_utf8_prefix(text) : text.size();
  EXPECTED e{0, 0};
  if (utf8 && good < text.size()) {
    e.result = -1;
    e.flags |= PD_BSON::ERROR_BAD_UTF8;
  }
  if (dot && text.substr(0, good).find('.') != std::string_view::npos)
    e.flags |= PD_BSON::ERROR_KEY_HAS_DOT;
  if (dollar && !text.empty() && text[0] == '$' && !dollar_allowed(text))
    e.flags |= PD_BSON::ERROR_KEY_DOLLAR;
  return e;
}

void check(int32_t result, const PD_BSON& document, const EXPECTED& e) {
  if (result != e.result || document.error_flags() != e.flags) __builtin_trap();
}

// A document record with no error bits.
PD_BSON clean_record() {
  PD_BSON record = nm_new_struct<PD_BSON>();
  record.make_empty_document();
  record.set_error_flags(0);
  return record;
}

void store_and_read_back(std::string_view text) {
  const size_t nul = text.find('\0');
  const std::string key(text.substr(0, nul));
  const std::string value(nul == std::string_view::npos ? std::string_view()
                                                        : text.substr(nul + 1));
  const EXACT_BLOCK key_block(std::string_view(key.c_str(), key.size() + 1));
  // The value as a C string: up to its first NUL.
  const std::string c_value(value.c_str());
  const EXACT_BLOCK value_block(std::string_view(c_value.c_str(), c_value.size() + 1));

  PD_BSON document = nm_new_struct<PD_BSON>();
  document.start_document();
  const int32_t appended =
      document.append_string_element(key_block.unbounded(), value_block.unbounded());
  const EXPECTED key_rules = expected(key, true, true, true);
  const EXPECTED value_rule = expected(c_value, true, false, false);
  const int32_t expected_append = key_rules.result == 0 && value_rule.result == 0 ? 0 : -1;
  if (appended != expected_append) __builtin_trap();
  // A refused key or value sets the bad UTF-8 bit, and finish refuses a document with it.
  const int32_t finished = document.finish_document();
  if (finished != appended) __builtin_trap();
  if (finished == 0) {
    PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
    iterator.iterator_start(document.as_class_pointer());
    const int32_t type = iterator.iterator_advance();
    if (appended == 0) {
      if (type != 2) __builtin_trap();
      if (NM_UTILITIES::string_from_c_pointer(iterator.element_key_ptr()) != key) __builtin_trap();
      if (NM_UTILITIES::string_from_c_pointer(iterator.value_as_string()) != c_value)
        __builtin_trap();
      if (iterator.iterator_advance() != 0) __builtin_trap();
    } else if (type != 0) {
      __builtin_trap();
    }
  }
  document.release_document();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = fuzz_bytes(data + 1, size - 1);
  const int32_t length = static_cast<int32_t>(text.size());
  PD_BSON document = clean_record();
  switch (mode & 3) {
    case 0: {
      // A key is a C string: its bytes and a NUL, in a block of exactly that size.
      const std::string key(text);
      const EXACT_BLOCK block(std::string_view(key.c_str(), key.size() + 1));
      check(P_SRC_BSON_STATIC().validate_key_text(document.as_class_pointer(), block.unbounded(),
                                                  length),
            document, expected(text, true, true, true));
      break;
    }
    case 1: {
      const EXACT_BLOCK block(text);
      check(P_SRC_ENCODING_STATIC().check_string_value(document.as_class_pointer(), block.bounded(),
                                                       length),
            document, expected(text, true, false, false));
      break;
    }
    case 2: {
      const bool utf8 = (mode & 4) != 0, dot = (mode & 8) != 0, dollar = (mode & 16) != 0;
      // The '$' rule reads byte 0 even of an empty text: with it on, the text is a C string.
      const std::string key(text);
      const EXACT_BLOCK block(dollar ? std::string_view(key.c_str(), key.size() + 1) : text);
      check(P_SRC_ENCODING_STATIC().validate_text(document.as_class_pointer(), block.bounded(),
                                                  length, utf8, dot, dollar),
            document, expected(text, utf8, dot, dollar));
      break;
    }
    default:
      store_and_read_back(text);
      break;
  }
  return 0;
}
