// scene/movement/teleport.h: carrying out the teleport that the client
// core's handler requested (under the teleport lock). A blocking word with
// bit 0x20 refuses every teleport; a worn word with bit 0x20, or being
// carried, refuses all but a forced one. A done teleport stands the avatar
// up, stops it, re-anchors the camera and sends
// REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT; the request is dropped
// either way.
//
// Render thread only.
#pragma once
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"

namespace tavrin {

// True when a teleport was carried out.
bool carry_out_teleport(own_movement_state& state, const movement_restrictions& limits);

}  // namespace tavrin
