// client/core/layout_cache_parameter.h: the PARAMETER row of the cache (458
// bytes). Only kind 0 is used: the number of AREA_CHANGES rows over all
// servers (a missing row counts as 0); the rest of the data is zero.
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_CACHE_PARAMETER_FIELDS(FIELD)                              \
  FIELD(cache_parameter_kind, 0, 4, "kind") /* u32 */                     \
  FIELD(cache_parameter_cached_area_count, 4, 4, "cached_area_count") /* u32 */
TAVRIN_CACHE_ROW_LAYOUT(cache_parameter_row, cache_parameter, cache_parameter_row_size, 458,
                        TAVRIN_CACHE_PARAMETER_FIELDS)

constexpr uint32_t cache_parameter_area_count_kind = 0;

}  // namespace tavrin
