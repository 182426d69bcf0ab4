// server/core/row_layout.h: how a layout header names the fields of a
// server table's row.
//
// Each table that the server reads or writes field by field has one header
// server/core/layout_<table>.h with named offsets and sizes, its record size
// checked against the catalogue at compile time, and a list of row_field
// entries that the row-layout test checks against the table's schema text:
// a field named like a schema column has that column's offset and width;
// every other field lies inside one column that no field names (the
// table's filler or data bytes); fields of one layout never overlap.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "server/core/server_catalogue.h"

namespace tavrin {

struct row_field {
  str_desc name;  // the schema column's name, or the field's own name
  uint32_t offset;
  uint32_t size;
};

}  // namespace tavrin
