// client/core/known_servers.h: the servers this installation knows
// (layout_known_servers.h).
//
//   remember_server_url      one transaction on CLIENT_URL2: the URL's row
//                            gets `dtf` when present and update_if_present,
//                            is left alone when present otherwise, and is
//                            inserted when absent. False for a URL longer
//                            than 299 bytes (nothing stored).
//   prepare_default_servers  at start: marks the defaults prepared; unless
//                            the local year is above 2035, adds the three
//                            default servers ("tavrin://" and [settings]
//                            default_server_0..2 of "tavrin.ini") with dtf
//                            -9, -10, -11, never updating a present row
//   get_best_known_servers   for the login response: the ids of the rows of
//                            SERVER_URL2 with the highest score 0 and score 1
//                            (decayed to now, not written back), in four
//                            8-byte slots sorted in ascending byte order
// Database errors other than "not found" are program errors. Threads: the
// window thread and the channel threads, one transaction each.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

using server_id_slots = std::array<std::array<uint8_t, 8>, 4>;

extern std::atomic<bool> default_servers_prepared;

// MD5 of the URL zero-padded to 300 bytes.
std::array<uint8_t, 16> server_url_checksum(str_desc url);
bool remember_server_url(bool update_if_present, int64_t dtf, str_desc url);

void add_default_servers(str_desc settings_file);
void prepare_default_servers(int32_t local_year, str_desc settings_file);
// With the local year of the clock and "tavrin.ini".
void prepare_default_servers();

// Score k of a SERVER_URL2 row decayed to the period `now` (the row's
// period becomes `now`).
void decay_server_scores(uint8_t* row, uint32_t now);
server_id_slots get_best_known_servers(uint64_t now_filetime);

}  // namespace tavrin
