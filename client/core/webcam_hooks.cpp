#include "client/core/webcam_hooks.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {

client_webcam_hooks hooks_now;

}  // namespace

void set_client_webcam_hooks(const client_webcam_hooks& hooks) { hooks_now = hooks; }
const client_webcam_hooks& client_webcam() { return hooks_now; }

void init_webcam_module_step() {
  if (hooks_now.init_module) return hooks_now.init_module();
  note_stand_in_call("init_webcam_module");
}

void wake_webcam_viewer_step() {
  if (hooks_now.wake_viewer) return hooks_now.wake_viewer();
  frame_step("wake_webcam_viewer");
}

}  // namespace tavrin
