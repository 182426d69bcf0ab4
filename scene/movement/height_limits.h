// scene/movement/height_limits.h: the top and the bottom of the world for
// the own avatar, and the wrap of its place into the area grid.
//
// The absolute height is area z x 65536 + y. Layer 125 and above is brought
// down to 8192000 mm. The floor is 900 mm above height 0 in an area of
// domain 0 with kind byte 1 (the avatar lands there and walks), else 900 mm
// above -8192000 (the avatar floats there, airborne).
//
// Render thread only (reads the collision area table).
#pragma once
#include "scene/movement/own_movement_state.h"

namespace tavrin {

constexpr float world_ceiling = 8192000.0f;
constexpr float ground_floor = 900.0f;
constexpr float bottom_floor = 900.0f - 8192000.0f;
constexpr int8_t ceiling_layer = 125;
constexpr float floor_landing_keep = 0.4f;

// Wraps the place into [0, 65536) moving `companion` (a second point in the
// same frame) by the same areas; false (nothing moved) for a non-finite
// place.
bool wrap_place(position_record& place, vec3& companion);

// Whether the area (x + 256 y) holds the ground of height 0.
bool area_has_ground(uint16_t area);

// Applies both limits to the state's place, moving `target` along.
void apply_height_limits(own_movement_state& state, vec3& target);

}  // namespace tavrin
