// server/core/layout_server_url2.h: the SERVER_URL2 row (902 bytes): a server's
// address and its listed domain, keyed by the checksum of its host and port.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  server_url_checksum = 0,             // 16
  server_url_server_id = 16,           // 8
  server_url_host = 24,                // 8-bit text
  server_url_port = 280,               // u16
  server_url_domain_name = 282,        // 64
  server_url_domain_description = 346, // 256
  server_url_daily_mean = 602,         // f32
  server_url_info_time = 606,          // u32
  server_url_listed = 610,
  server_url_picture = 611,            // 16
  server_url_card_byte = 627,
  server_url_row_size = 902,
};

// The domain part after the texts: the picture, the card byte and three
// spare bytes, cleared together.
constexpr uint32_t server_url_domain_tail_size = 20;

inline constexpr row_field server_url2_fields[] = {
    {"checksum", server_url_checksum, 16},
    {"id", server_url_server_id, 8},
    {"host", server_url_host, 256},
    {"port", server_url_port, 2},
    {"domain_name", server_url_domain_name, 64},
    {"domain_description", server_url_domain_description, 256},
    {"daily_mean", server_url_daily_mean, 4},
    {"info_time", server_url_info_time, 4},
    {"listed", server_url_listed, 1},
    {"picture", server_url_picture, 16},
    {"card_byte", server_url_card_byte, 1},
};

static_assert(catalogue_record_size(table_server_url2) == server_url_row_size);

}  // namespace tavrin
