// client/core/server_list_exchange.h: the server lists that client and
// server exchange on channel 7 (EVENT_TYPE_URL_LIST and its reply).
//
// A received entry is the first 630 bytes of a SERVER_URL2 row (checksum,
// id, URL text, texts, the u32 period of its last refresh at 606, the
// picture signature at 610, ...); the client's usage scores follow at 630
// and never travel. An entry updates the row of its checksum unless it is
// older than the row; an unknown entry becomes a row. Rows not refreshed for
// more than 1440 periods (5 days; a row from the future too) are deleted.
// The reply carries every remaining row (at most 2000) that the server did
// not just hand in as current: what it lacks, and what the client knows in
// a newer state. Missing server pictures are asked for (purpose 4).
//
// Threads: the channel-7 thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t server_list_entry_size = 630;
constexpr uint32_t server_list_limit = 2000;
constexpr uint32_t server_list_stale_periods = 1440;

// The current five-minute period (FILETIME / 3,000,000,000).
uint32_t current_server_list_period();

int32_t treat_event_url_list(uint8_t, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
