// server/core/tables/layout_server_url2.h: the SERVER_URL2 row (902 bytes): a server's
// address and its listed domain, keyed by the checksum of its host and port.
// The daily mean is the traffic of that domain, the listed byte marks the
// rows of this server's own addresses (excluded from polling), the picture
// is the domain's photo and the card byte its flag. The since stamp, the
// cycle seen and the direct time record the last domain list received from
// that server directly.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SERVER_URL2_FIELDS(FIELD)                               \
  FIELD(server_url_checksum, 0, 16, "checksum")                        \
  FIELD(server_url_server_id, 16, 8, "id")                             \
  FIELD(server_url_host, 24, 256, "host") /* 8-bit text */             \
  FIELD(server_url_port, 280, 2, "port") /* u16 */                     \
  FIELD(server_url_domain_name, 282, 64, "domain_name")                \
  FIELD(server_url_domain_description, 346, 256, "domain_description") \
  FIELD(server_url_daily_mean, 602, 4, "daily_mean") /* f32 */         \
  FIELD(server_url_info_time, 606, 4, "info_time") /* u32 */           \
  FIELD(server_url_listed, 610, 1, "listed")                           \
  FIELD(server_url_picture, 611, 16, "picture")                        \
  FIELD(server_url_card_byte, 627, 1, "card_byte")                     \
  FIELD(server_url_extra1, 628, 1, "extra1")                           \
  FIELD(server_url_extra2, 629, 2, "extra2") /* u16 */                 \
  FIELD(server_url_since, 631, 8, "since") /* FILETIME */              \
  FIELD(server_url_cycle_seen, 639, 4, "cycle_seen") /* u32 */         \
  FIELD(server_url_last_received, 643, 4, "last_received") /* u32 */   \
  FIELD(server_url_message_counter, 647, 4, "message_counter")         \
  FIELD(server_url_direct_time, 651, 4, "direct_time") /* u32 */       \
  FIELD(server_url_home_stamp, 655, 8, "home_stamp") /* FILETIME */
TAVRIN_ROW_LAYOUT(server_url2, table_server_url2, server_url_row_size, 902, TAVRIN_SERVER_URL2_FIELDS)

// The domain part after the texts: the picture, the card byte and three
// spare bytes, cleared together.
constexpr uint32_t server_url_domain_tail_size = 20;

}  // namespace tavrin
