// server/core/layout_area_quotas.h: the AREA_QUOTAS row (456 bytes): an area's
// owner, weights and traffic.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  area_quota_x = 0,
  area_quota_y = 1,
  area_quota_domain_id = 2,       // u32
  area_quota_weight_used = 6,     // u32
  area_quota_kind = 10,           // 1: land
  area_quota_rentable = 11,
  area_quota_level = 12,
  area_quota_traffic = 13,        // f32
  area_quota_traffic_stamp = 17,  // u32
  area_quota_weight_limit = 21,   // u32
  area_quota_size = 456,
};

inline constexpr row_field area_quotas_fields[] = {
    {"x", area_quota_x, 1},
    {"y", area_quota_y, 1},
    {"domain_id", area_quota_domain_id, 4},
    {"weight_used", area_quota_weight_used, 4},
    {"kind", area_quota_kind, 1},
    {"rentable", area_quota_rentable, 1},
    {"level", area_quota_level, 1},
    {"traffic", area_quota_traffic, 4},
    {"traffic_stamp", area_quota_traffic_stamp, 4},
    {"weight_limit", area_quota_weight_limit, 4},
};

static_assert(catalogue_record_size(table_area_quotas) == area_quota_size);

}  // namespace tavrin
