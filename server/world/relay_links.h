// server/world/relay_links.h: the links between the avatars in the move
// relay: the server core's neighbour table (server/core/neighbours.h), one
// instance for the world, with the world's actions for the ranges:
//   - a pair entering the visibility (appearance) range is queued for the
//     appearance step (server/world/appearance_queue.h);
//   - a receiver entering or leaving a driver's relay (move) range gets the
//     driver's vehicle or the empty vehicle record (vehicle_relay.h).
//
// Each slot's first place in the table is the avatar's move (x, y, z) and
// its second the client's camera; the relay writes both whenever the relay
// record's move or camera changes, so link distances are the relay's view
// distances.
//
// Threads: every call runs with the session lock held.
#pragma once
#include <cstdint>

#include "server/core/neighbours.h"

namespace tavrin {

neighbour_table& relay_links();

// min(relay distance of the subject's move to the receiver's move, to the
// receiver's camera): the delay in milliseconds before the receiver gets
// the subject's state. A slot with itself is a program error.
uint32_t view_distance(uint32_t receiver, uint32_t subject);

// Largest view distance: 2^23 mm across the world's wrap or 2^24 mm of
// height, in 1024 mm units, plus one.
constexpr uint32_t max_view_distance = 16385;

// The places of the slot in the table, from its move record and camera.
void set_link_places(uint32_t slot, const uint8_t move[12], const uint32_t camera[3]);

}  // namespace tavrin
