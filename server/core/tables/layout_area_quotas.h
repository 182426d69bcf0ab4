// server/core/tables/layout_area_quotas.h: the AREA_QUOTAS row (456 bytes): an area's
// owner, weights and traffic.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_AREA_QUOTAS_FIELDS(FIELD)                            \
  FIELD(area_quota_x, 0, 1, "x")                                    \
  FIELD(area_quota_y, 1, 1, "y")                                    \
  FIELD(area_quota_domain_id, 2, 4, "domain_id") /* u32 */          \
  FIELD(area_quota_weight_used, 6, 4, "weight_used") /* u32 */      \
  FIELD(area_quota_kind, 10, 1, "kind") /* 1: land */               \
  FIELD(area_quota_rentable, 11, 1, "rentable")                     \
  FIELD(area_quota_level, 12, 1, "level")                           \
  FIELD(area_quota_traffic, 13, 4, "traffic") /* f32 */             \
  FIELD(area_quota_traffic_stamp, 17, 4, "traffic_stamp") /* u32 */ \
  FIELD(area_quota_weight_limit, 21, 4, "weight_limit") /* u32 */
TAVRIN_ROW_LAYOUT(area_quotas, table_area_quotas, area_quota_size, 456, TAVRIN_AREA_QUOTAS_FIELDS)

}  // namespace tavrin
