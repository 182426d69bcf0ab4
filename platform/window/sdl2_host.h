// platform/window/sdl2_host.h: the window host on SDL2 (X11 or Wayland
// through SDL). While it exists and no window of it is open, start-up
// messages are shown in SDL's simple message box.
#pragma once
#include <memory>

#include "platform/window/window_host.h"

namespace tavrin {

// `for_gl`: the window is made for OpenGL (create_gl_context); without it
// the software present is used.
std::unique_ptr<window_host> make_sdl2_host(bool for_gl = false);

}  // namespace tavrin
