// server/services/ban_list.h: ban lists received from known servers, merged
// into the Ban table by stamp, and a changed Ban row applied to the
// sessions already logged in.
//
// treat_request_send_ban_list runs on the channel-7 thread in a transaction
// of its own; refresh_ban_list_sessions writes each session's ban flags as
// one atomic 32-bit store, without the session lock.
#pragma once
#include <cstdint>

#include "protocol/jobs_federation.h"

namespace tavrin {

constexpr uint32_t ban_list_header_size = request_send_ban_list::head_size;
constexpr uint32_t ban_list_entry_size = 36;
constexpr uint32_t ban_list_max_entries = 10000;

int32_t treat_request_send_ban_list(uint8_t channel, uint32_t session, uint32_t size,
                                    const uint8_t* job);

// Applies a 48-byte Ban row to the logged-in sessions of its installation.
void refresh_ban_list_sessions(const uint8_t* row);

// Whether the connection's address and port are those of a trusted server
// (server_trust.h: this server's own poll of it was answered) listed in
// SERVER_URL2 under another id (its host name resolved). Opens its own
// transaction to read the rows; resolves outside it.
bool is_known_server_connection(uint32_t session);
// Whether the connection's address and port are those of a trusted
// SERVER_URL2 row of that server id (its host name resolved); the same
// transactions.
bool is_connection_of_server(uint32_t session, const uint8_t server_id[8]);

}  // namespace tavrin
