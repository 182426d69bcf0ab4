// client/core/admin_settings.h: the [admin] section of the client's
// settings file "tavrin.ini".
//
// read_admin_digests (at start): the values of the section's keys in file
// order (the `servers` key aside), at most 64 characters each, give up to
// eight MD5 digests; the reading stops at the first missing key or the
// first value shorter than 32 characters; unused digests stay zero. They
// travel in the login response, and the server grants administrator rights
// from them.
//
// `servers`: the host names (commas or blanks between) to which the digests
// are sent; no other server receives them.
// Written by the window thread at start, read by the login afterwards.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr str_desc client_core_settings_file = "tavrin.ini";
constexpr size_t admin_digest_count = 8;
constexpr size_t admin_value_min = 32;
constexpr size_t admin_value_max = 64;

using admin_digest_block = std::array<std::array<uint8_t, 16>, admin_digest_count>;

extern admin_digest_block admin_digests;
extern std::vector<std::string> admin_servers;

void read_admin_digests(str_desc settings_file = client_core_settings_file);
// True when the host is one of `admin_servers` (letter case ignored).
bool is_admin_server(str_desc host);

}  // namespace tavrin
