// client/core/draw_hooks.h: the 3D view's own steps as the frame driver
// reaches them. The graphics passes and the scene live in floors that
// client core does not name; the program's assembly sets these hooks once
// before the renderer starts. While a hook is empty, the frame driver notes
// its named stand-in step instead (frame_step).
//
//   init                    the built-in meshes and textures (init callback)
//   shadow_draw, draw       the draw schedule of the two drawing callbacks:
//                           in the world or not, avatars drawn or not
//   hidden_round            one round of the hidden client's loop: particle
//                           emitters without drawing
//   rotate_pick_lists       the per-frame pick lists' rotation (update step)
//   update_attached_lights  update step after the avatars
//   recenter_lights         update step after the camera
//   prepare_gpu_uploads     the frame's texture uploads for the view, once
//                           per frame before the main pass draws, while
//                           avatars are drawn
//   depth_range             update step: the projection's depth range with
//                           the near-view flag, in the world or not (first
//                           in the waiting frames, after the media step in
//                           the world); unset: nothing
//
// Threads: set before the renderer starts; called on the render thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct client_draw_hooks {
  void (*init)() = nullptr;
  void (*shadow_draw)(bool in_world, bool avatars_drawn) = nullptr;
  void (*draw)(bool in_world, bool avatars_drawn) = nullptr;
  void (*hidden_round)() = nullptr;
  void (*release)() = nullptr;  // the engine's release steps, in order
  void (*rotate_pick_lists)() = nullptr;
  void (*update_attached_lights)() = nullptr;
  void (*recenter_lights)() = nullptr;
  void (*depth_range)(bool close_range, bool in_world) = nullptr;
  void (*prepare_gpu_uploads)() = nullptr;
  // The mouse step of the 3D view with the frame's mouse event (x, y and
  // the five button bytes); unset: the pick_under_mouse stand-in.
  void (*mouse_step)(int32_t x, int32_t y, const uint8_t buttons[5]) = nullptr;
};

void set_client_draw_hooks(const client_draw_hooks& hooks);
const client_draw_hooks& client_draw();

}  // namespace tavrin
