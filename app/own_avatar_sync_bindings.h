// app/own_avatar_sync_bindings.h: the avatars' timed entries and the sending
// of the own move bound to the client core: the frame steps, the module
// reset of the timed entries, the seat objects' part frames, the sync
// switch (on while the session is in the world), and the own and camera
// places the client core keeps.
#pragma once

namespace tavrin {

void bind_own_avatar_sync();

}  // namespace tavrin
