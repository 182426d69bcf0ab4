// scene/movement/platforms.h: the own avatar riding on the object part it
// stands on. Following puts the avatar at its place relative to the part,
// upright, turned with the part's heading; attaching records that place
// again after the avatar moved on the part.
//
// Render thread only.
#pragma once
#include "scene/movement/own_movement_state.h"

namespace tavrin {

// The anchor is dropped when the object is gone.
void follow_platform(own_movement_state& state);
// The anchor is dropped when the slot holds no part any more.
void attach_to_platform(own_movement_state& state);

}  // namespace tavrin
