// server/services/app_service.h: the app service, the receiver of messages to
// object 0 (intertavrin_messages.h).
//
// Scripts worn by a user register a named app for that user on the user's
// home servers (APPIF rows), with a visibility status (1: everyone who lists
// the user, 2: only users the user lists back) and a list of up to 20
// users; each listed user's home servers keep a reverse row (APPFO) telling
// whether the registering user (par) may see him, and tell par's server
// when that changes. A query asks each home server of a user where his app
// runs and keeps the best answer. The servers speak in ten message kinds:
//   1 forget the user's rows         6 tell par's script a visibility
//   2 store a registration           7 forget the reverse rows of par
//   3 a query                        8 the user left (reason)
//   4 an answer to a query           9 the user is back
//   5 add or remove a reverse row   10 unregister the sender's apps
// A message whose length differs from its kind's is ignored, as is an
// unknown kind and a registration (kind 2) with status 0.
//
// A table of 256 wait slots on this server holds queries (4 s), visibility
// watches (30 s) and departed users (90 s); it turns answers and changes
// into script events (APP_RESPONSE, APP_FRIEND).
//
// Everything here runs on the channel-6 thread inside its transaction.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t app_wait_slot_count = 256;
constexpr uint32_t app_friend_event_size = 49;
// Wait limits and the rows' lifetime, in FILETIME units.
constexpr int64_t app_query_wait = 40000000;
constexpr int64_t app_watch_wait = 300000000;
constexpr int64_t app_departure_wait = 900000000;
constexpr int64_t app_row_lifetime = 3ll * 864000000000ll;

// The receiving side of an app message; text holds 2 x length bytes.
void treat_app_message(const uint8_t from[8], uint32_t kind, const uint8_t user[16],
                       const uint8_t app[32], uint16_t length, const uint8_t* text);

// register_app: status 1 or 2 registers {attachment, status, list of 20
// user signatures} on each home server of the user; status 0 unregisters
// the user's apps there.
void register_app_at_home_servers(const uint8_t app[32], uint32_t status,
                                  const uint8_t list[320], const uint8_t user[16],
                                  uint32_t attachment);
// query_app: asks each home server of the user; the attachment's scripts
// get APP_RESPONSE with the best answer (at once and empty when every wait
// slot is taken).
void query_app_at_home_servers(const uint8_t app[32], const uint8_t user[16],
                               uint32_t attachment);

// The wait slots' time-outs (called on every eighth channel-6 tick).
void expire_app_wait_slots();

// The supporting steps.
bool list_contains_user(const uint8_t list[320], const uint8_t user[16]);
void send_follower_change(const uint8_t app[32], const uint8_t listed[16], const uint8_t par[16],
                          uint32_t add, const uint8_t server[8], uint32_t attachment);
void send_visibility_change(const uint8_t* follower_row);
void send_forget_follower(const uint8_t user[16], const uint8_t par[16]);
void queue_app_friend_event(uint32_t attachment, const uint8_t user[16], const uint8_t app[32],
                            uint8_t visible);

// Tests: the number of wait slots in use; every slot freed.
uint32_t app_wait_slots_in_use();
void reset_app_wait_slots();

}  // namespace tavrin
