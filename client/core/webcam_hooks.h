// client/core/webcam_hooks.h: the webcam module's steps that the client core
// runs, reached through hooks because the webcam lives in a higher floor
// (webcam/). The program's assembly sets them once before the main window
// exists; while a hook is empty the step is noted as a stand-in call
// ("init_webcam_module", "wake_webcam_viewer").
//
//   init_module   the module reset's step: stops a capture the user started
//   wake_viewer   once per engine step (and per chat-edition world step):
//                 wakes the thread that feeds the own picture to the window
//
// Threads: set before the window thread starts; the steps run on the window
// and render threads.
#pragma once

namespace tavrin {

struct client_webcam_hooks {
  void (*init_module)() = nullptr;
  void (*wake_viewer)() = nullptr;
};

void set_client_webcam_hooks(const client_webcam_hooks& hooks);
const client_webcam_hooks& client_webcam();

void init_webcam_module_step();
void wake_webcam_viewer_step();

}  // namespace tavrin
