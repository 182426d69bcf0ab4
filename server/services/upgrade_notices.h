// server/services/upgrade_notices.h: what a login of another protocol version
// is told, and the notice that the server is about to be replaced.
//
// An older client learns the size of the server's executable, which it
// then downloads on channel 7. A newer 64-bit client is asked for its own
// executable; it becomes the upgrade session, the one session whose upload
// is accepted, until its connection ends. Everyone is warned, and every
// avatar's place saved, only once an uploaded executable has passed its
// signature check (announce_server_upgrade, called by the upload's
// receiver): a version number that a client merely claims changes nothing
// for the other users.
//
// Threads: the login's calls on the channel-2 thread; the upgrade session is
// also read and cleared by the channel-7 thread (it is atomic);
// announce_server_upgrade opens its own transaction.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t upgrade_warning_size = 196;

// The session expected to upload a new executable, -1 when none.
int32_t upgrade_session();
// When the session is the upgrade session, there is none any more.
void forget_upgrade_session(uint32_t session);

// REPLY_TYPE_CLIENT_UPGRADE_NEEDED with the byte size of the running
// executable (a file that cannot be read ends the process).
void send_client_upgrade_needed(uint32_t session, uint8_t channel);

// 0: the session is now the upgrade session and was sent
// REPLY_TYPE_SERVER_UPGRADE_NEEDED; -1: another upload is already expected.
int32_t start_server_upgrade(uint32_t session, uint8_t channel);

// The channel-3 chat line "TAVRIN SERVER IS UPGRADING - ..." from "SYSTEM".
void build_upgrade_warning(uint8_t out[upgrade_warning_size]);
// Sends it to every valid session.
void broadcast_upgrade_warning();
// In one transaction, every valid session's current place becomes the
// saved place of its account.
void save_all_places();
// Both of the above: after the new executable has been authenticated.
void announce_server_upgrade();

}  // namespace tavrin
