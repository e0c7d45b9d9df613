/*
 * Builds structure and union descriptors and resolves field names. Both factories go through
 * make_from_fields, which stores the list and indexes it by name for field_named; nm_field_offset
 * works apart from descriptors, scanning a plain name/offset table.
 */
#include "memory/nm_structure.h"

#include <cstdio>
#include <cstring>
#include <utility>

NM_STRUCTURE NM_STRUCTURE::make_struct(std::vector<NM_STRUCTURE_FIELD> list) {
  NM_STRUCTURE descriptor;
  descriptor.make_from_fields(true, std::move(list));
  return descriptor;
}

NM_STRUCTURE NM_STRUCTURE::make_union(std::vector<NM_STRUCTURE_FIELD> list) {
  NM_STRUCTURE descriptor;
  descriptor.make_from_fields(false, std::move(list));
  return descriptor;
}

void NM_STRUCTURE::make_from_fields(bool is_struct_kind, std::vector<NM_STRUCTURE_FIELD> list) {
  is_union = !is_struct_kind;
  is_struct = is_struct_kind;
  fields = std::move(list);
  // A fresh table drops entries of an earlier list, whose indexes would no longer fit `fields`.
  // For names x, y, x it ends as x -> 0, y -> 1.
  field_table = std::unordered_map<std::string, size_t>(fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    // C field names are unique within a structure; the first of a repeated name is kept.
    field_table.emplace(fields[k].name, k);
    has_bitfields = has_bitfields || fields[k].is_bitfield;
  }
}

// The answer points into `fields`, so it holds only until that vector changes.
const NM_STRUCTURE_FIELD* NM_STRUCTURE::field_named(const std::string& name) const {
  auto found = field_table.find(name);
  return found == field_table.end() ? nullptr : &fields[found->second];
}

int32_t nm_field_offset(std::span<const NM_FIELD_OFFSET> table, const char* tag, const char* name) {
  for (const NM_FIELD_OFFSET& field : table) {
    if (std::strcmp(field.name, name) == 0) return field.offset;
  }
  std::fprintf(stderr, "%s.%s not found\n", tag, name);
  return -1;
}
