// inventory/known_server_info.h: what the login reply tells about the
// domain where the user arrives, kept in the known server's CLIENT_URL2
// row (layout_money_records.h, client_url_domain).
//
// update_known_server_info runs in its own INVENTORY.DB transaction: the
// row is found by the MD5 of the address text zero-padded to 300 bytes; a
// server that is not known changes nothing. After the commit a non-zero
// picture signature is handed to the client cache (client_seam.h).
//
// Threads: the client's channel-2 thread (the login reply).
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin {

// The MD5 of the address cut to 300 bytes and zero-padded to 300.
std::array<uint8_t, 16> known_server_checksum(std::string_view address);

// info: a 341-byte domain_info_record. True when the row was updated.
bool update_known_server_info(std::string_view address, const uint8_t* info);

}  // namespace tavrin
