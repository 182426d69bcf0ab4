// server/core/layout_container2.h: the CONTAINER2 row (8000 bytes): one page
// of a stored content container, keyed by (kind, signature, level of
// detail, page).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

#define TAVRIN_CONTAINER2_FIELDS(FIELD)          \
  FIELD(container_kind, 0, 1, "typ")             \
  FIELD(container_signature, 1, 16, "sign")      \
  FIELD(container_lod, 17, 1, "lod")             \
  FIELD(container_page, 18, 2, "page") /* u16 */ \
  FIELD(container_data, 20, 7980, "data")
TAVRIN_ROW_LAYOUT(container2, table_container2, container_row_size, 8000,
                  TAVRIN_CONTAINER2_FIELDS)

}  // namespace tavrin
