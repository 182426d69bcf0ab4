// server/core/layout_domain5.h: the DOMAIN5 row (732 bytes): a domain.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  domain_row_id = 0,          // u32
  domain_rent = 4,            // u32
  domain_name = 8,            // 32 UTF-16 units
  domain_description = 72,    // 256
  domain_listed = 328,
  domain_arrival_flag = 329,
  domain_arrival_point = 330, // 14
  domain_traffic = 344,       // f32
  domain_traffic_stamp = 348, // u32
  domain_picture = 376,       // 16
  domain_card_byte = 399,
  domain_blocked = 401,
  domain_tail_mark = 488,     // u32
  domain_level6_value = 619,  // 4: f32, not aligned
  domain_wallpaper = 716,     // 16
  domain_row_size = 732,
};

inline constexpr row_field domain5_fields[] = {
    {"domain_id", domain_row_id, 4},
    {"rent", domain_rent, 4},
    {"name", domain_name, 64},
    {"description", domain_description, 256},
    {"listed", domain_listed, 1},
    {"arrival_flag", domain_arrival_flag, 1},
    {"arrival_point", domain_arrival_point, 14},
    {"traffic", domain_traffic, 4},
    {"traffic_stamp", domain_traffic_stamp, 4},
    {"picture", domain_picture, 16},
    {"card_byte", domain_card_byte, 1},
    {"blocked", domain_blocked, 1},
    {"tail_mark", domain_tail_mark, 4},
    {"level6_value", domain_level6_value, 4},
    {"wallpaper", domain_wallpaper, 16},
};

static_assert(catalogue_record_size(table_domain5) == domain_row_size);

}  // namespace tavrin
