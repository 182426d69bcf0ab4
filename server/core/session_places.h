// server/core/session_places.h: where each session's avatar is, and the
// per-session records that a login starts afresh.
//
// A place is 16 bytes: x, y, z (u32, area << 24 | millimetres << 8), a u16
// heading and a u16 motion. The world's relay keeps the current place of
// each session (hook relay_session_place); the login sets it when the
// session starts being relayed.
//
// Threads: get_session_position and start_session_relay take the session
// lock (sessions.h); reset_avatar_appearance runs on the channel-2 thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t place_size = 16;

void get_session_position(uint32_t session, uint8_t out[16]);

// Starts relaying the session at that place.
void start_session_relay(uint32_t session, const uint8_t place[16]);

// Starts the session's appearance afresh with the given flag byte.
void reset_avatar_appearance(uint32_t session, uint8_t flag);

// The area of a place: x in the low byte, y in the high byte.
inline uint16_t area_of_place(const uint8_t place[16]) {
  return uint16_t(place[3] | (uint16_t(place[7]) << 8));
}

}  // namespace tavrin
