// app/camera_bindings.h: the scene's camera bound to the client core, the
// renderer and the own movement, and the camera focus report's source (the
// client core's check state, the camera, the avatars and channel 2).
//
// Avatars are not drawn yet: no other avatar is known to the camera or the
// report, the own size factor is 1 (0.05 in the chat edition) and the head
// has no skeleton.
#pragma once
#include "scene/movement/position_record.h"

namespace tavrin {

// The camera record with its level; the own place before the camera's first
// frame after a reset. The reference of the pick rays and the camera words
// of the own move.
void camera_place_or_own(position_record& out);

// After bind_own_avatar_sync: the camera's fields of the movement and sync
// hooks are filled in the hooks already set.
void bind_camera();

}  // namespace tavrin
