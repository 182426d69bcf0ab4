// app/own_avatar_sync_bindings.h: the avatars' timed entries, the own
// avatar's movement step (app/own_movement_bindings.h) and the sending of
// the own move bound to the client core: the three frame steps, the module
// reset of the timed entries and of the movement, the seat objects' part
// frames, the sync switch (on while the session is in the world), and the
// camera's place the client core keeps.
#pragma once

namespace tavrin {

void bind_own_avatar_sync();

}  // namespace tavrin
