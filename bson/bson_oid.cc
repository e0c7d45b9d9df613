// Object ids: generation (time, per-run random value, counter) and the 24-digit text form.
#include "nm_class_pointer.h"
#include "p_src_bson_static.h"
#include "pd_bson.h"
#include "pd_bson_oid_t.h"

namespace {

// The number of words of an id.
constexpr int32_t WORD_SIZE = 4;

}  // namespace

void P_SRC_BSON_STATIC::swap_4_bytes(const NM_POINTER_BASE& out, const NM_POINTER_BASE& in) {
  const NM_INTEGER_8_POINTER to = nm_cast<NM_INTEGER_8_POINTER>(out);
  const NM_INTEGER_8_POINTER from = nm_cast<NM_INTEGER_8_POINTER>(in);
  for (int32_t k = 0; k < WORD_SIZE; ++k) to.put_at(from.item_at(3 - k), k);
}

void PD_BSON_OID_T::generate_object_id() {
  int32_t t = time(nm_null<NM_INTEGER_32_POINTER>());
  int32_t i = oid_counter()->item;
  oid_counter()->item = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
  NM_STATIC<int32_t>& fuzz = *oid_fuzz_value();
  if (fuzz.item == 0) {
    c_srand(static_cast<uint32_t>(t));
    fuzz.item = c_rand();
  }
  // The words lie at the offset the union gives for "ints".
  const NM_INTEGER_32_POINTER words =
      nm_from_pointer<NM_INTEGER_32_POINTER>(nm_offset(internal_c_pointer, field_offset("ints")));
  P_SRC_BSON_STATIC unit;
  unit.swap_4_bytes(words.plus(0), nm_from_pointer_and_count<NM_INTEGER_32_POINTER>(&t, WORD_SIZE));
  words.put_at(fuzz.item, 1);
  unit.swap_4_bytes(words.plus(2), nm_from_pointer_and_count<NM_INTEGER_32_POINTER>(&i, WORD_SIZE));
}

NM_INTEGER_8_ARRAY PD_BSON::make_hex_digits() {
  static constexpr char DIGITS[] = "0123456789abcdef";
  NM_INTEGER_8_ARRAY digits = nm_new_array<NM_INTEGER_8_ARRAY>({16});
  for (int32_t k = 0; k < 16; ++k) digits.put_at(static_cast<int8_t>(DIGITS[k]), k);
  return digits;
}

void PD_BSON::object_id_text(const NM_CLASS_POINTER<PD_BSON_OID_T>& id, const NM_POINTER_BASE& out) {
  const NM_INTEGER_8_ARRAY& digits = hex_digits()->value();
  const NM_NATURAL_8_POINTER bytes = nm_cast<NM_NATURAL_8_POINTER>(id);
  const NM_INTEGER_8_POINTER text = nm_cast<NM_INTEGER_8_POINTER>(out);
  for (int32_t k = 0; k < PD_BSON_OID_T::C_SIZE; ++k) {
    const uint8_t b = bytes.item_at(k);
    text.put_at(digits.item_at(b / 16), 2 * k);
    text.put_at(digits.item_at(b % 16), 2 * k + 1);
  }
  text.put_at(0, 2 * PD_BSON_OID_T::C_SIZE);
}
