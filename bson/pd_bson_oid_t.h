// The 12-byte object id, a union of its bytes and of three 32-bit words.
//
// A C union of 12 bytes, alignment 1 (native i386 layout). A generated id holds:
//   bytes 0-3   word 0  the time of generation in seconds, most significant byte first
//   bytes 4-7   word 1  the per-run random value `oid_fuzz_value`, in host order
//   bytes 8-11  word 2  the counter value of this id, most significant byte first
#ifndef BRINDLE_BSON_PD_BSON_OID_T_H
#define BRINDLE_BSON_PD_BSON_OID_T_H

#include <cstdint>

#include "memory/nm_class.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"
#include "system/s_stdlib_static.h"
#include "system/s_time_static.h"

class PD_BSON_OID_T : public NM_UTILITIES,
                      public NM_CLASS_SKELETON<PD_BSON_OID_T>,
                      public S_TIME_STATIC,
                      public S_STDLIB_STATIC {
 public:
  static constexpr const char* NAME = "PD_BSON_OID_T";
  static constexpr int32_t C_SIZE = 12;
  static constexpr int32_t C_ALIGNMENT = 1;
  static constexpr bool IS_UNION = true;

  // Byte offsets of the fields.
  // clang-format off
  static constexpr int32_t BYTES_OFFSET = 0;   // bytes 0-11: char bytes[12]
  static constexpr int32_t INTS_OFFSET  = 0;   // bytes 0-11: int ints[3]
  // clang-format on
  static constexpr int32_t BYTES_COUNT = 12;
  static constexpr int32_t INTS_COUNT = 3;

  // Field lookup by name, in declaration order.
  static constexpr const char* C_TAG = "union __anonunion_bson_oid_t_12";
  static constexpr NM_FIELD_OFFSET FIELDS[] = {{"bytes", BYTES_OFFSET}, {"ints", INTS_OFFSET}};

  // Views of the embedded fields: made over this object's block on first use and kept.
  NM_INTEGER_8_ARRAY& bytes() { return array_view(bytes_view_, BYTES_OFFSET, BYTES_COUNT); }
  NM_INTEGER_32_ARRAY& ints() { return array_view(ints_view_, INTS_OFFSET, INTS_COUNT); }

  // Fills all 12 bytes with a new id: the C time, oid_fuzz_value (drawn on the first
  // generation of the run: srand with that time, then rand, unless the fuzz hook is set) and
  // the next counter value (from the increment hook when set). REQUIRES: a block.
  void generate_object_id() { generate_object_id_at(internal_c_pointer); }
  // generate_object_id on the 12 bytes at `id`, the C address of an id record: the form for an
  // id that is a C local of its caller, with no record object made over it.
  static void generate_object_id_at(void* id);

  // The counter of the run: the value the next id takes; wraps in two's complement.
  NM_CELL(int32_t, oid_counter, [] { return 0; })
  // The random middle word of every id of the run; 0 until the first generation.
  NM_CELL(int32_t, oid_fuzz_value, [] { return 0; })

 private:
  NM_VIEW<NM_INTEGER_8_ARRAY> bytes_view_;
  NM_VIEW<NM_INTEGER_32_ARRAY> ints_view_;
};

#endif
