// server/world/relay_queries.h: what chat, voice, scripts and webcam
// notices ask the move relay: positions, distances between avatars, the
// neighbours in relay or visibility range, and the kind of an address.
//
// Threads: as marked; "lock held" means the caller holds the session lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/world/relay_records.h"
#include "server/world/seat_positions.h"

namespace tavrin {

// Metres, and the tolerance added for seats that could not be resolved.
struct relay_distance {
  float distance = 0;
  float extra = 0;
};
constexpr float unresolved_seat_tolerance = 114.0f;

// From a position (x, y, z, 24.8) to the slot's avatar. With resolve, a
// seat is resolved to its absolute place (extra 114 when that fails); else
// extra is 114. Takes the session lock to copy the move; a caller that
// resolves must not hold the session lock (resolving reads the database,
// whose lock comes before the session lock).
relay_distance get_relay_position(uint32_t slot, const uint32_t position[3], bool resolve);

// Between two avatars: on one carrier, the distance of their seat offsets;
// otherwise of their (resolved) places, with 114 of extra for each seat
// that is not resolved. Takes the session lock to copy the moves; with
// resolve the caller must not hold it (see get_relay_position).
relay_distance voice_distance(uint32_t slot_a, uint32_t slot_b, bool resolve);
// The same over two moves already copied; with resolve, not under the
// session lock.
relay_distance voice_distance_of_moves(seated_move a, seated_move b, bool resolve);

// An avatar's move and camera as the relay records held them together.
struct relay_place {
  seated_move move;
  uint32_t camera[3] = {};
};
// The places of `count` slots, copied under one hold of the session lock.
void copy_relay_places(const uint32_t* slots, size_t count, relay_place* out);
// Metres from a copied move's place to a position (x, y, z, 24.8), as
// get_relay_position measures them.
float metres_to_move(const seated_move& m, const uint32_t position[3]);

// Move bytes 0..11 and the camera, as x, y, z. Take the session lock.
void get_avatar_position(uint32_t slot, uint32_t out[3]);
void get_camera_position(uint32_t slot, uint32_t out[3]);

// The slots whose avatars are near the slot's (link distance at most 1000,
// inside its visibility range), nearest first. More than max is a program
// error. Takes the session lock.
std::vector<uint32_t> for_each_nearby_session(uint32_t slot, uint32_t max);
// The same, lock held.
std::vector<uint32_t> nearby_sessions_locked(uint32_t slot, uint32_t max);

// True when a 16-byte session address is neither loopback nor on a local
// network.
bool classify_address(const uint8_t address[16]);

// Installs the world's view of nearby avatars for the chat relay and the
// webcam notices (server/core/nearby_avatars.h).
void install_nearby_avatars_view();

}  // namespace tavrin
