// database/row_layout.h: how a layout header names the fields of a table's
// row.
//
// Each table that a program reads or writes field by field has one layout
// header with one list of its fields, FIELD(offset name, offset, size,
// column or field name). TAVRIN_FIELD_LIST expands the list into the named
// offsets and the list of row_field entries that a layout test checks
// against the table's schema text: a field named like a schema column has
// that column's offset and width; every other field lies inside one column
// that no field names (the table's filler or data bytes); fields of one
// layout never overlap. The owner of a catalogue adds its own check of the
// record size (server/core/tables/row_layout.h, client/core/cache_row_layout.h).
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"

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

}  // namespace tavrin
