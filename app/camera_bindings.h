// app/camera_bindings.h: the scene's camera bound to the client core, the
// renderer and the own movement, and the camera focus report's source (the
// client core's check state, the camera, the avatars and channel 2).
//
// Avatars are not drawn yet: no other avatar is known to the camera or the
// report, the own size factor is 1 (0.05 in the chat edition) and the head
// has no skeleton.
#pragma once

namespace tavrin {

// After bind_own_avatar_sync: the camera's fields of the movement and sync
// hooks are filled in the hooks already set.
void bind_camera();

}  // namespace tavrin
