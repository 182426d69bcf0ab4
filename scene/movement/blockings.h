// scene/movement/blockings.h: the zones that scripts impose on the avatar.
// A blocking is a box in its object's frame (metres, world axis order); one
// with option bit 0 keeps the avatar inside, the others tell the server once
// when the avatar has left them (REQUEST_TYPE_CANCEL_BLOCKING).
//
// Render thread only (the blockings are copied through the movement hooks).
#pragma once
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"

namespace tavrin {

constexpr uint32_t blocking_keeps_inside = 0x1;
constexpr uint32_t blocking_copy_limit = 64;

// The place relative to the object, in the object's frame, metres, world
// axis order; false when the object is not in view.
bool place_in_object_frame(const position_record& place, uint32_t object_id, float out[3]);
// Whether the place lies in the blocking's box (bounds included); false
// while the blocking's object is not in view.
bool inside_blocking(const position_record& place, const blocking_entry& blocking);
// Puts the place at the centre of the box (the box centre is not turned by
// the object's rotation); nothing while the object is not in view.
void move_into_blocking(position_record& place, const blocking_entry& blocking);

// The frame's check of every blocking, last first; `saved` is the place
// before this frame's move.
void apply_blockings(own_movement_state& state, const position_record& saved);

// The REQUEST_TYPE_CANCEL_BLOCKING job (8 bytes, channel 2).
void send_cancel_blocking(uint32_t object_id);

}  // namespace tavrin
