/*
 * Keeps one copy of the sound hooks; the 3D step passes the frame's tick on, while the getter
 * gives access to the whole table.
 */
#include "client/core/sound_hooks.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {

client_sound_hooks hooks_now;

}  // namespace

void set_client_sound_hooks(const client_sound_hooks& hooks) { hooks_now = hooks; }

const client_sound_hooks& client_sounds() { return hooks_now; }

void run_update_3d_sounds(uint32_t now_ms) {
  if (hooks_now.update_3d_sounds) return hooks_now.update_3d_sounds(now_ms);
  frame_step("update_3d_sounds");
}

}  // namespace tavrin
