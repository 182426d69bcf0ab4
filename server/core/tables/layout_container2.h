// server/core/tables/layout_container2.h: the CONTAINER2 row (8000 bytes): one page
// of a stored content container, keyed by (kind, signature, level of
// detail, page).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_CONTAINER2_FIELDS(FIELD)          \
  FIELD(container_kind, 0, 1, "typ")             \
  FIELD(container_signature, 1, 16, "sign")      \
  FIELD(container_lod, 17, 1, "lod")             \
  FIELD(container_page, 18, 2, "page") /* u16 */ \
  FIELD(container_data, 20, 7980, "data")
TAVRIN_ROW_LAYOUT(container2, table_container2, container_row_size, 8000,
                  TAVRIN_CONTAINER2_FIELDS)

// Page 0's data: a head, then the first content bytes. The count and the
// stamp of level 0 are the container's; the other levels carry zeros.
#define TAVRIN_CONTAINER2_HEAD_FIELDS(FIELD)                                 \
  FIELD(container_reference_count, 20, 4, "reference_count") /* u32 */     \
  FIELD(container_release_stamp, 24, 8, "release_stamp") /* i64 FILETIME */ \
  FIELD(container_length, 32, 4, "length") /* u32 */                        \
  FIELD(container_first_content, 36, 7964, "first_content")
TAVRIN_FIELD_LIST(container2_head, TAVRIN_CONTAINER2_HEAD_FIELDS)

// Content bytes on page 0 and on every later page.
constexpr uint32_t container_first_page_content = 7964;
constexpr uint32_t container_page_content = 7980;

}  // namespace tavrin
