// client/core/layout_known_servers.h: the rows of INVENTORY.DB that list the
// servers this installation knows.
//
// CLIENT_URL2 (1024 bytes): the servers joined, keyed by the MD5 of the URL
// text zero-padded to 300 bytes; dtf is the last use (FILETIME; the default
// servers carry -9, -10, -11 so that they sort as never used).
//
// SERVER_URL2 (902 bytes): the server list, with two usage scores at 630:
// the period of the last decay (FILETIME / 3,000,000,000, five minutes) and
// two f32 scores that halve every 30 days (score 0) and every day (score 1).
#pragma once
#include <cstdint>

#include "database/row_layout.h"
#include "inventory/inventory_catalogue.h"

namespace tavrin {

#define TAVRIN_CLIENT_URL2_FIELDS(FIELD)                   \
  FIELD(client_url_checksum, 0, 16, "checksum")            \
  FIELD(client_url_dtf, 16, 8, "dtf") /* i64 FILETIME */   \
  FIELD(client_url_text, 24, 300, "url")
TAVRIN_FIELD_LIST(client_url2, TAVRIN_CLIENT_URL2_FIELDS)
constexpr uint32_t client_url_row_size = 1024;
constexpr uint32_t client_url_text_size = 300;
static_assert(inventory_catalogue[inventory_client_urls].record_size == client_url_row_size);

#define TAVRIN_KNOWN_SERVER_FIELDS(FIELD)                        \
  FIELD(known_server_checksum, 0, 16, "checksum")                \
  FIELD(known_server_id, 16, 8, "id")                            \
  FIELD(known_server_url, 24, 256, "url")                        \
  FIELD(known_server_period, 630, 4, "period") /* u32 */         \
  FIELD(known_server_score0, 634, 4, "score0") /* f32 */         \
  FIELD(known_server_score1, 638, 4, "score1") /* f32 */
TAVRIN_FIELD_LIST(known_server, TAVRIN_KNOWN_SERVER_FIELDS)
// What the Connect window shows of a SERVER_URL2 row (the host is
// known_server_url).
constexpr uint32_t known_server_port = 280;         // u16
constexpr uint32_t known_server_name = 282;         // 32 UTF-16 units
constexpr uint32_t known_server_description = 346;  // 4 lines of 32 UTF-16 units
constexpr uint32_t known_server_picture = 610;      // 16 bytes, picture container key
constexpr uint32_t known_server_restricted = 626;   // byte
constexpr uint32_t known_server_text_units = 32;
constexpr uint32_t known_server_row_size = 902;
constexpr uint32_t known_server_url_size = 256;
static_assert(inventory_catalogue[inventory_server_urls].record_size == known_server_row_size);

constexpr uint64_t score_period_ticks = 3000000000ull;  // FILETIME units in five minutes
constexpr double score0_half_life = 8640;              // periods (30 days)
constexpr double score1_half_life = 288;               // periods (1 day)

}  // namespace tavrin
