// app/cloud_layer_bindings.h: the cloud layers' view of the program: the
// camera record and its area's offset from UTC from the scene's camera, the
// server's clock from the client core's clock delta, and the sky's fields
// (clouds enabled, variants, light direction and cloud colours, sky alpha
// and hidden sky, the cloud target handed back) from the sky's binding,
// which sets them with set_cloud_sky_binding. Without a sky binding the
// clouds stay off.
//
// Threads: bound once before the state machine starts; the readers run on
// the render thread.
#pragma once

#include "graphics/passes/cloud_layers.h"

namespace tavrin {

struct cloud_sky_binding {
  // Fills the sky and environment fields of `out` (the camera's are filled).
  void (*read_sky)(cloud_inputs& out) = nullptr;
  void (*clear_noise_changed)() = nullptr;
  void (*set_cloud_target)(float target) = nullptr;
};
void set_cloud_sky_binding(const cloud_sky_binding& binding);

void bind_cloud_layers();

}  // namespace tavrin
