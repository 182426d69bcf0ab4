// script/machine/avatar_blocking.h: an object's blockings of avatars (the
// BLOCKING rows): which avatars it keeps out of a space around it, read one
// by one or all at once, and the test of an avatar's place against that
// space.
//
// A space is six floats in metres in the object's frame: min x, min y,
// min z, max x, max y, max z (z up), bounds included.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin::script {

struct event_context;

constexpr uint32_t space_size = 24;

// The object's place (x, y, z in 24.8 world form) and rotation; false when
// the object has no row.
bool object_position_and_rotation(uint32_t object_id, uint32_t position[3], quat& rotation);

// Whether `place` (24.8 world form) lies in the space of an object at
// `position` turned by `rotation`.
bool avatar_in_space(const uint32_t place[3], const uint32_t position[3], const quat& rotation,
                     const float space[6]);

// Blocks `avatar` (the zero key: every avatar) for the object with these
// options and space, or unblocks it with options 0; each avatar whose
// blockings changed is sent them. New rows are made only for online
// avatars standing in the space that the script may act on. False when
// the object has no row.
bool block_avatars(const event_context& script, const uint8_t avatar[16], uint32_t object_id, int32_t options,
                   const float space[6]);

// The 40 bytes from the object id of the (object, avatar) row: object id,
// stamp, options and space; zero when the object does not block the avatar.
void read_blocking(const uint8_t avatar[16], uint32_t object_id, uint8_t out[40]);

// The next avatar the object blocks after `avatar`, in key order; false
// (zero key) at the end.
bool next_blocked_avatar(uint32_t object_id, const uint8_t avatar[16], uint8_t out[16]);

}  // namespace tavrin::script
