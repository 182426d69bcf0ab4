// server/core/layout_server_url2.h: the SERVER_URL2 row (902 bytes): a server's
// address and its listed domain, keyed by the checksum of its host and port.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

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
  FIELD(server_url_card_byte, 627, 1, "card_byte")
TAVRIN_ROW_LAYOUT(server_url2, table_server_url2, server_url_row_size, 902, TAVRIN_SERVER_URL2_FIELDS)

// The domain part after the texts: the picture, the card byte and three
// spare bytes, cleared together.
constexpr uint32_t server_url_domain_tail_size = 20;

}  // namespace tavrin
