// server/tables/row_layout.h: how a layout header names the fields of a
// server table's row.
//
// Each table that the server reads or writes field by field has one header
// server/tables/layout_<table>.h with one list of its fields, FIELD(offset
// name, offset, size, column or field name). TAVRIN_ROW_LAYOUT expands the
// list into the named offsets, the record size (checked against the
// catalogue at compile time) and the list of row_field entries that the
// row-layout test checks against the table's schema text:
// a field named like a schema column has that column's offset and width;
// every other field lies inside one column that no field names (the
// table's filler or data bytes); fields of one layout never overlap.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "server/tables/server_catalogue.h"

namespace tavrin {

struct row_field {
  str_desc name;  // the schema column's name, or the field's own name
  uint32_t offset;
  uint32_t size;
};

#define TAVRIN_LAYOUT_OFFSET(name, offset, size, column) name = offset,
#define TAVRIN_LAYOUT_FIELD(name, offset, size, column) row_field{column, name, size},

// The offsets and the row_field list <layout>_fields of a field list.
#define TAVRIN_FIELD_LIST(layout, FIELDS)         \
  enum : uint32_t { FIELDS(TAVRIN_LAYOUT_OFFSET) }; \
  inline constexpr row_field layout##_fields[] = {FIELDS(TAVRIN_LAYOUT_FIELD)};

// The same, with the record size of the table in `slot`.
#define TAVRIN_ROW_LAYOUT(layout, slot, size_name, size, FIELDS) \
  TAVRIN_FIELD_LIST(layout, FIELDS)                                \
  enum : uint32_t { size_name = size };                            \
  static_assert(catalogue_record_size(slot) == size_name, "the record size differs from the catalogue");

}  // namespace tavrin
