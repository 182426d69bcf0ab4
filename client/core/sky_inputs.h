// client/core/sky_inputs.h: the scene's sky as the frame driver, the module
// reset and the channel handlers reach it: the frame step, the reset of the
// environment, the world colours received from the server and the arrival
// of land texture containers. Set once by the program's assembly; unset, the
// frame driver notes the step's name and the stand-ins note their calls.
//
// Threads: set before the state machine starts; the frame step and the reset
// run on the render thread, the other two on the channel threads.
#pragma once
#include <cstdint>

namespace tavrin {

struct client_sky_hooks {
  void (*update_sky)() = nullptr;
  void (*reset_sky)() = nullptr;
  void (*world_colours)(const uint8_t record[164]) = nullptr;
  void (*containers_arrived)() = nullptr;
};
void set_client_sky_hooks(const client_sky_hooks& hooks);
const client_sky_hooks& client_sky();

// The frame step (its name noted while unset).
void run_update_sky();

}  // namespace tavrin
