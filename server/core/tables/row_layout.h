// server/core/tables/row_layout.h: the field lists of the server's tables
// (database/row_layout.h), with each record size checked against the
// server's catalogue at compile time.
#pragma once
#include <cstdint>

#include "database/row_layout.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {

// The field list (TAVRIN_FIELD_LIST) with the record size of the table in `slot`.
#define TAVRIN_ROW_LAYOUT(layout, slot, size_name, size, FIELDS) \
  TAVRIN_FIELD_LIST(layout, FIELDS)                                \
  enum : uint32_t { size_name = size };                            \
  static_assert(catalogue_record_size(slot) == size_name, "the record size differs from the catalogue");

}  // namespace tavrin
