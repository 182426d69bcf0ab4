// app/own_movement_bindings.h: the own avatar's movement step bound to the
// client core, in both editions.
//
// The hand-over: once bound, the movement state is the one place of the own
// avatar. The client core's own position (client/core/own_position.h) reads
// the movement's published place, the login's and the module reset's place
// become a placement that the next step takes, and the server's teleport a
// teleport request that the step carries out or refuses.
//
// The step's inputs: the movement keys (jump = the fire key, land = the
// double tap of Page Down), the raw mouse's x motion as the mouse turn, the
// camera realignment request as the heading alignment, the worn movement
// limit, the blockings list with its options, the pushes of channel 0, the
// seat state, the own session and edition, the timed entries' admission
// and other avatars' places, the server connection for the jobs, and the
// login reply's passive flag. The camera's hooks are bound with the camera.
#pragma once

#include "client/core/own_position.h"
#include "scene/movement/position_record.h"

namespace tavrin {

void bind_own_movement();

// A place of the scene (the movement's, the camera's) in the client core's
// form.
own_position_record client_position_of(const position_record& place);

}  // namespace tavrin
