// client/core/avatar_step_hooks.h: the avatars' per-frame step and their
// part of the module reset, as the frame and the reset reach them. The
// avatars' display lives in a floor that client core does not name; the
// program's assembly sets these hooks once before the state machine starts.
//
//   update_avatars      the frame step after the own move was sent: drains
//                       the client event queue (noted "update_avatars"
//                       while unset)
//   clear_avatar_table  the module reset, after the skin texture loader:
//                       the client event queue drained and every avatar
//                       record dropped (nothing while unset)
//
// Threads: set before the state machine starts; update_avatars runs on the
// render thread (the chat edition's world timer in the chat edition), the
// reset on the window thread while the frame steps stand still.
#pragma once

namespace tavrin {

struct client_avatar_step_hooks {
  void (*update_avatars)() = nullptr;
  void (*clear_avatar_table)() = nullptr;
};

void set_client_avatar_step_hooks(const client_avatar_step_hooks& hooks);

void run_update_avatars();
void run_clear_avatar_table();

}  // namespace tavrin
