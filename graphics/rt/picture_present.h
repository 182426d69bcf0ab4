// graphics/rt/picture_present.h: showing a traced picture through GL. The
// picture (RGBA rows top down, at the traced size) is uploaded to a
// texture, scaled (linear filtering) into a frame of the window's size,
// the handed-over windows are drawn over it, and the frame is copied
// upright into the context's own frame; a window host then swaps with the
// asked vertical-sync interval, an off-screen host keeps a copy read back
// from the frame (what tests look at).
//
// Threads: the render thread, with the host's context current.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/gl/raster_engine.h"

namespace tavrin {

struct picture_presenter {
  uint32_t picture_texture = 0, picture_framebuffer = 0;
  uint32_t picture_width = 0, picture_height = 0;
  uint32_t texture = 0, framebuffer = 0;  // the window-sized frame
  uint32_t width = 0, height = 0;
  int32_t applied_interval = -1;
  std::vector<uint8_t> read_back;  // off-screen hosts: the last frame shown
};

struct shown_picture {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;  // the picture's size
  uint32_t window_width = 0, window_height = 0;
};

void present_picture(picture_presenter& presenter, const render_host& host, const shown_picture& picture,
                     uint32_t interval);
void release_picture_presenter(picture_presenter& presenter);

}  // namespace tavrin
