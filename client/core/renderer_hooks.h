// client/core/renderer_hooks.h: the 3D renderer as the main window and the
// frame driver reach it. The renderer lives in a lower floor that client
// core does not name; the program's assembly sets these hooks once before
// the main window exists. While a hook is empty, the named stand-in of
// client_stand_ins.h answers instead.
//
//   start                 starts the 3D engine: 0, or negative when it runs not
//   release               stops it and frees it (the main window's end)
//   set_shadow_map_count  the frame's shadow cascade count (render thread)
//   hand_over_windows     while the engine runs it draws the client's windows
//                         over the 3D view: true when it took the snapshot
//                         (the window thread then presents nothing itself)
//
// Threads: set before the window thread starts; start, release and
// hand_over_windows on the window thread; set_shadow_map_count on the
// render thread.
#pragma once
#include <cstdint>

#include "winsys/compositor.h"

namespace tavrin {

struct client_renderer_hooks {
  int32_t (*start)() = nullptr;
  void (*release)() = nullptr;
  void (*set_shadow_map_count)(int32_t count) = nullptr;
  bool (*hand_over_windows)(const frame_snapshot& snapshot) = nullptr;
};

void set_client_renderer_hooks(const client_renderer_hooks& hooks);
const client_renderer_hooks& client_renderer();

}  // namespace tavrin
