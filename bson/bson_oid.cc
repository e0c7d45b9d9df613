// Object ids: generation (time, per-run random value, counter) and the 24-digit text form.
#include <cstdint>
#include <cstring>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_oid_t.h"
#include "memory/nm_bytes.h"
#include "memory/nm_class_pointer.h"

namespace {

// The width of a word of an id.
constexpr int32_t WORD_SIZE = 4;

}  // namespace

void P_SRC_BSON_STATIC::swap_4_bytes(const NM_INTEGER_8_POINTER& out,
                                     const NM_INTEGER_8_POINTER& in) {
  auto* to = static_cast<uint8_t*>(out.c_pointer);
  const auto* from = static_cast<const uint8_t*>(in.c_pointer);
  const uintptr_t to_address = reinterpret_cast<uintptr_t>(to);
  const uintptr_t from_address = reinterpret_cast<uintptr_t>(from);
  if (to_address - from_address >= WORD_SIZE && from_address - to_address >= WORD_SIZE) {
    // Apart, the reversal out[k] := in[3 - k], k from 0 to 3, reads every byte before it
    // writes one: one load and one byte-reversed store give the same bytes.
    nm_write_le<uint32_t>(to, 0, __builtin_bswap32(nm_read_le<uint32_t>(from)));
    return;
  }
  // Overlapping, byte by byte in that order: a byte written early may be read again later, and
  // the result is what that order gives.
  for (int32_t k = 0; k < WORD_SIZE; ++k) to[k] = from[3 - k];
}

void PD_BSON_OID_T::generate_object_id_at(void* id) {
  int32_t t = time(nm_null<NM_INTEGER_32_POINTER>());
  int32_t i;
  const NM_ROUTINE& increment = P_SRC_BSON_STATIC::oid_increment_hook()->value();
  if (!increment.is_null()) {
    i = increment.integer_32_call(nm_tuple());
  } else {
    NM_STATIC<int32_t>& counter = *oid_counter();
    i = counter.item;
    counter.item = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
  }
  NM_STATIC<int32_t>& fuzz = *oid_fuzz_value();
  if (fuzz.item == 0) {
    const NM_ROUTINE& fuzz_hook = P_SRC_BSON_STATIC::oid_fuzz_hook()->value();
    if (!fuzz_hook.is_null()) {
      fuzz.item = fuzz_hook.integer_32_call(nm_tuple());
    } else {
      c_srand(static_cast<uint32_t>(t));
      fuzz.item = c_rand();
    }
  }
  // The words lie at the offset the union gives for "ints".
  static const int32_t ints_offset = field_offset("ints");  // looked up once for the run
  void* words = nm_offset(id, ints_offset);
  P_SRC_BSON_STATIC unit;
  unit.swap_4_bytes(nm_bytes_at(words, WORD_SIZE), nm_bytes_at(&t, WORD_SIZE));
  std::memcpy(nm_offset(words, WORD_SIZE), &fuzz.item, WORD_SIZE);
  unit.swap_4_bytes(nm_bytes_at(nm_offset(words, 2 * WORD_SIZE), WORD_SIZE),
                    nm_bytes_at(&i, WORD_SIZE));
}

NM_INTEGER_8_ARRAY PD_BSON::make_hex_digits() {
  static constexpr char DIGITS[] = "0123456789abcdef";
  NM_INTEGER_8_ARRAY digits = nm_new_array<NM_INTEGER_8_ARRAY>({16});
  for (int32_t k = 0; k < 16; ++k) digits.put_at(static_cast<int8_t>(DIGITS[k]), k);
  return digits;
}

void PD_BSON::object_id_text(const NM_CLASS_POINTER<PD_BSON_OID_T>& id,
                             const NM_POINTER_BASE& out) {
  const NM_INTEGER_8_ARRAY& digits = hex_digits()->value();
  const NM_NATURAL_8_POINTER bytes = nm_view_as<NM_NATURAL_8_POINTER>(id);
  const NM_INTEGER_8_POINTER text = nm_view_as<NM_INTEGER_8_POINTER>(out);
  for (int32_t k = 0; k < PD_BSON_OID_T::C_SIZE; ++k) {
    const uint8_t b = bytes.item_at(k);
    text.put_at(digits.item_at(b / 16), 2 * k);
    text.put_at(digits.item_at(b % 16), 2 * k + 1);
  }
  text.put_at(0, 2 * PD_BSON_OID_T::C_SIZE);
}
