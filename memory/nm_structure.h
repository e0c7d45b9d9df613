// Layout descriptors of C structures and unions, and the lookup of field offsets by name.
//
// NM_STRUCTURE describes one structure or union: its fields in declaration order, a table from
// field name to field, whether it is a union, whether a field is a bit-field, its size and its
// alignment. NM_STRUCTURE_FIELD describes one field. Every descriptor handed out by the
// structure classes of this system lists no field; it records only the kind and the alignment,
// and the classes give their size by their own constant.
//
// The working description is the field lookup: a structure class whose C type is named keeps a
// table of its field names and byte offsets in declaration order (NM_FIELD_OFFSET), and
// nm_field_offset answers the offset of a name, or writes "<tag>.<name> not found\n" on the
// standard error stream and answers -1.
#ifndef BRINDLE_MEMORY_NM_STRUCTURE_H
#define BRINDLE_MEMORY_NM_STRUCTURE_H

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// The C type code of a field (`nm_type`), which decides how its mirror is kept.
enum NM_FIELD_TYPE_CODE : int32_t {
  NM_FIELD_BOOLEAN = 1,
  NM_FIELD_INTEGER_8 = 2,
  NM_FIELD_INTEGER_16 = 3,
  NM_FIELD_INTEGER_32 = 4,
  NM_FIELD_INTEGER_64 = 5,
  NM_FIELD_NATURAL_8 = 6,
  NM_FIELD_NATURAL_16 = 7,
  NM_FIELD_NATURAL_32 = 8,
  NM_FIELD_NATURAL_64 = 9,
  NM_FIELD_REAL_32 = 10,
  NM_FIELD_REAL_64 = 11,
  NM_FIELD_REAL_96 = 12,
  NM_FIELD_VA_LIST = 14,
  NM_FIELD_POINTER = 15,
  NM_FIELD_ARRAY = 16,
  NM_FIELD_STRUCTURE = 17,
};

// One field of a structure or union.
struct NM_STRUCTURE_FIELD {
  std::string name;                 // the field's C name
  std::vector<int32_t> dimensions;  // for an array field: its dimensions
  // clang-format off
  bool is_bitfield = false;         // read and written by name, not at a byte offset
  int32_t nm_type = 0;              // C type code (NM_FIELD_TYPE_CODE)
  int32_t xo_type = 0;              // type id of the class mirroring a pointer/array/structure field
  int32_t internal_index = 0;       // index of the owning object's attribute mirroring the field
  int32_t c_offset = 0;             // byte offset in the C block
  int32_t alignment = 0;            // the field's C alignment
  // clang-format on
};

// One C structure or union.
class NM_STRUCTURE {
 public:
  std::vector<NM_STRUCTURE_FIELD> fields;               // declaration order
  std::unordered_map<std::string, size_t> field_table;  // name -> index in `fields`
  bool is_union = false;
  bool is_struct = true;
  bool has_bitfields = false;
  int32_t size = 0;       // never set in this system: the classes give their size themselves
  int32_t alignment = 0;  // 1, 2 or 4 here

  static NM_STRUCTURE make_struct(std::vector<NM_STRUCTURE_FIELD> list);
  static NM_STRUCTURE make_union(std::vector<NM_STRUCTURE_FIELD> list);

  // Takes `list` as the fields, indexes them by name and notes whether any is a bit-field.
  // `size` and `alignment` are left as they are.
  void make_from_fields(bool is_struct_kind, std::vector<NM_STRUCTURE_FIELD> list);
  void set_alignment(int32_t a) { alignment = a; }

  // The field of that name, or null.
  const NM_STRUCTURE_FIELD* field_named(const std::string& name) const;
};

// One entry of a structure class's field lookup table.
struct NM_FIELD_OFFSET {
  const char* name;
  int32_t offset;
};

// The offset of the field called `name` (exact, case-sensitive comparison of NUL-terminated
// strings, first match in table order). When none matches, writes `tag`, ".", `name` and
// " not found\n" on the standard error stream and answers -1.
int32_t nm_field_offset(std::span<const NM_FIELD_OFFSET> table, const char* tag, const char* name);

#endif
