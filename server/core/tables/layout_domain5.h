// server/core/tables/layout_domain5.h: the DOMAIN5 row (732 bytes): a domain.
//
// Bytes not named here are kept as read (see row_layout.h). The web lock
// bars the domain's web pages to every visitor whose account is not exempt;
// blocked also hides them from everyone.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_DOMAIN5_FIELDS(FIELD)                                        \
  FIELD(domain_row_id, 0, 4, "domain_id") /* u32 */                         \
  FIELD(domain_rent, 4, 4, "rent") /* u32 */                                \
  FIELD(domain_name, 8, 64, "name") /* 32 UTF-16 units */                   \
  FIELD(domain_description, 72, 256, "description")                         \
  FIELD(domain_listed, 328, 1, "listed")                                    \
  FIELD(domain_arrival_flag, 329, 1, "arrival_flag")                        \
  FIELD(domain_arrival_point, 330, 14, "arrival_point")                     \
  FIELD(domain_traffic, 344, 4, "traffic") /* f32 */                        \
  FIELD(domain_traffic_stamp, 348, 4, "traffic_stamp") /* u32 */            \
  FIELD(domain_change_time, 352, 8, "change_time") /* FILETIME, i64 */      \
  FIELD(domain_blocker, 360, 16, "blocker")                                 \
  FIELD(domain_picture, 376, 16, "picture")                                 \
  FIELD(domain_owner_settings, 392, 7, "owner_settings")                    \
  FIELD(domain_card_byte, 399, 1, "card_byte")                              \
  FIELD(domain_owner_byte_400, 400, 1, "owner_byte_400")                    \
  FIELD(domain_blocked, 401, 1, "blocked")                                  \
  FIELD(domain_owner_byte_402, 402, 1, "owner_byte_402")                    \
  FIELD(domain_web_lock, 403, 1, "web_lock") /* web pages barred */          \
  FIELD(domain_colour_textures, 456, 32, "colour_textures") /* 2 x 16 */    \
  FIELD(domain_tail_mark, 488, 4, "tail_mark") /* u32 */                    \
  FIELD(domain_level6_value, 619, 4, "level6_value") /* f32, not aligned */ \
  FIELD(domain_wallpaper, 716, 16, "wallpaper")
TAVRIN_ROW_LAYOUT(domain5, table_domain5, domain_row_size, 732, TAVRIN_DOMAIN5_FIELDS)

}  // namespace tavrin
