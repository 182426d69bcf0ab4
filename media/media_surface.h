// media/media_surface.h: the media step of choosing a surface's textures.
// A surface that can show media (its part flags have `media_surface_flag`)
// shows the stream when it belongs to the current media object, or when its
// key is the media surface key: the object's first such surface records its
// key, the texture update is requested (even while there is no texture yet,
// so that the first frame arrives), and the media texture, when it exists,
// replaces slot 0 with alpha 1. Otherwise the surface keeps its own
// textures.
//
// Threads: the render thread (the drawing of the surfaces).
#pragma once
#include <cstdint>

#include "graphics/front_end.h"

namespace tavrin {

constexpr uint32_t media_surface_flag = 0x200;

struct media_surface_choice {
  bool shows_media = false;  // slot 0 is the media texture
  gpu_handle texture = 0;
  uint8_t alpha = 0;
};

// `id` and `key` are the object id and the surface's key (-1 and -1 for
// surfaces that are not objects; -1 never matches).
media_surface_choice choose_media_surface(uint32_t part_flags, int32_t id, int32_t key);

}  // namespace tavrin
