/*
 * Keeps its own copy of the avatar hooks and forwards the frame step and the table reset to them;
 * either hook may be unset.
 */
#include "client/core/avatar_step_hooks.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {

client_avatar_step_hooks hooks_now;

}  // namespace

void set_client_avatar_step_hooks(const client_avatar_step_hooks& hooks) { hooks_now = hooks; }

void run_update_avatars() {
  if (hooks_now.update_avatars) return hooks_now.update_avatars();
  frame_step("update_avatars");
}

void run_clear_avatar_table() {
  if (hooks_now.clear_avatar_table) hooks_now.clear_avatar_table();
}

}  // namespace tavrin
