// client/core/cache_row_layout.h: the field lists of the cache's tables
// (database/row_layout.h), with each record size checked against the
// cache catalogue at compile time.
#pragma once
#include <cstdint>

#include "client/core/cache_catalogue.h"
#include "database/row_layout.h"

namespace tavrin {

// The field list (TAVRIN_FIELD_LIST) with the record size of the table in `slot`.
#define TAVRIN_CACHE_ROW_LAYOUT(layout, slot, size_name, size, FIELDS) \
  TAVRIN_FIELD_LIST(layout, FIELDS)                                      \
  enum : uint32_t { size_name = size };                                  \
  static_assert(cache_record_size(slot) == size_name, "the record size differs from the cache catalogue");

}  // namespace tavrin
