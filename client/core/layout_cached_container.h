// client/core/layout_cached_container.h: the rows of cached containers, one
// row a page, keyed by kind, signature, level of detail and page.
//
// CACHED_CONTAINER2 (8000 bytes) is the current layout: page 0 holds the
// 16-byte head (reference count, release stamp, content length) and the
// first 7964 content bytes, every further page 7980 content bytes.
// CACHED_CONTAINER (500 bytes) is the first layout, only read by the
// conversion: page 0 holds the same head and 464 content bytes, further
// pages 480.
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_CACHED_CONTAINER2_FIELDS(FIELD)                                     \
  FIELD(cached_container_typ, 0, 1, "typ")                                         \
  FIELD(cached_container_sign, 1, 16, "sign")                                      \
  FIELD(cached_container_lod, 17, 1, "lod")                                        \
  FIELD(cached_container_page_number, 18, 2, "page") /* u16 */                     \
  FIELD(cached_container_reference_count, 20, 4, "reference_count") /* u32 */      \
  FIELD(cached_container_release_stamp, 24, 8, "release_stamp") /* time_stamp */   \
  FIELD(cached_container_content_length, 32, 4, "content_length") /* u32 */        \
  FIELD(cached_container_first_content, 36, 7964, "first_content")
TAVRIN_CACHE_ROW_LAYOUT(cached_container2, cache_cached_container2, cached_container2_row_size, 8000,
                        TAVRIN_CACHED_CONTAINER2_FIELDS)

// Pages after the first: the content from the end of the key on.
constexpr uint32_t cached_container_key_size = 20;
constexpr uint32_t cached_container_head_size = 16;
constexpr uint32_t cached_container2_page_content = 7980;
constexpr uint32_t cached_container2_first_content_size = 7964;

#define TAVRIN_OLD_CACHED_CONTAINER_FIELDS(FIELD)                \
  FIELD(old_cached_container_typ, 0, 1, "typ")                   \
  FIELD(old_cached_container_sign, 1, 16, "sign")                \
  FIELD(old_cached_container_lod, 17, 1, "lod")                  \
  FIELD(old_cached_container_page, 18, 2, "page") /* u16 */      \
  FIELD(old_cached_container_data, 20, 480, "data")
TAVRIN_CACHE_ROW_LAYOUT(old_cached_container, cache_cached_container, old_cached_container_row_size, 500,
                        TAVRIN_OLD_CACHED_CONTAINER_FIELDS)

constexpr uint32_t old_cached_container_page_content = 480;
constexpr uint32_t old_cached_container_first_content_size = 464;

}  // namespace tavrin
