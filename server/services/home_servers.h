// server/services/home_servers.h: the users' home servers (RHS rows), their
// exchange between the servers of the installation, the app messages sent
// to them and the script messages received from other servers.
//
// A user names up to four home servers at login (login_response.cpp stores
// the RHS row). The polling server asks each peer for the rows changed
// since the peer's home stamp (ASK_CHANGED_HOME_SERVERS, channel 7) and
// takes the newer ones from the reply; rows live 365 days after their last
// change. The channel-7 handlers open their own transaction; the others run
// on the channel-6 thread inside the caller's transaction.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "protocol/jobs_federation.h"
#include "server/services/intertavrin_queue.h"

namespace tavrin {

constexpr uint32_t changed_home_servers_max = 1000;
constexpr uint32_t changed_home_servers_entry_size = 56;
constexpr uint32_t changed_home_servers_header_size = reply_changed_home_servers::head_size;
// 365 days in FILETIME units.
constexpr int64_t home_servers_lifetime = 365ll * 864000000000ll;

using server_id_bytes = std::array<uint8_t, 8>;

// The non-zero home server ids of the user's RHS row; without a row, the
// fallback (the own server id when none is given).
std::vector<server_id_bytes> home_servers_of(const uint8_t user[16],
                                             const uint8_t* fallback = nullptr);

// Sends one app message (object 0) to the record's target server.
void notify_home_servers(const app_message_record& record);
// App message kind 10 to each of the user's home servers.
void unregister_apps_at_home_servers(const uint8_t user[16]);

// Channel-7 handlers.
int32_t treat_request_ask_changed_home_servers(uint8_t channel, uint32_t session,
                                               const uint8_t* job);
int32_t treat_reply_changed_home_servers(uint8_t channel, uint32_t session, uint32_t size,
                                         const uint8_t* job);

// A script message from `from`: TAVRIN_MESSAGE_RECEIVED for every running
// script of the target object, or, with target 0, for every running script
// item named `name` on any object. text holds 2 x length bytes.
void treat_object_message(const uint8_t user[16], const uint8_t from[8], uint32_t object,
                          uint32_t target, const uint8_t name[32], uint16_t length,
                          const uint8_t* text);

}  // namespace tavrin
