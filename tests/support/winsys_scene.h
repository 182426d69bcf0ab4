// tests/support/winsys_scene.h: the same picture on any host: a main window
// of one colour and two dialogs, "a" opaque and "b" half transparent over
// a's lower right corner, each with a darker caption band.
#pragma once
#include "tests/support/winsys_harness.h"
#include "winsys/compositor.h"

namespace tavrin {

constexpr window_rect scene_rect_a{100, 100, 300, 250};
constexpr window_rect scene_rect_b{250, 180, 450, 330};
constexpr uint8_t scene_alpha_b = 165;

inline void fill_window(winsys_harness& h, window_handle window, uint32_t body, uint32_t caption) {
  bgra_surface* surface = h.system.surface(window);
  surface->fill(body);
  for (int32_t y = 0; y < winsys_harness::caption_height && y < surface->height; ++y)
    std::fill(surface->row(y), surface->row(y) + surface->width, caption);
}

struct two_window_scene {
  window_handle a = 0, b = 0;
};

inline two_window_scene open_two_window_scene(winsys_harness& h) {
  two_window_scene scene;
  scene.a = h.open("a", scene_rect_a);
  scene.b = h.open("b", scene_rect_b);
  h.system.set_alpha(scene.b, scene_alpha_b);
  h.system.surface(h.main)->fill(0xFF304050u);
  fill_window(h, scene.a, 0xFFC03020u, 0xFF601810u);
  fill_window(h, scene.b, 0xFF20A040u, 0xFF105020u);
  return scene;
}

}  // namespace tavrin
