// inventory/texture_frames.h: a texture container turned into the frames
// an object shows: one frame for raw pixels or a still picture file, every
// frame of an animated picture.
//
// The content is a picture container (images/container_blob.h): version 1
// in the low four bits of byte 0, width and height (u16) at 2 and 4, the
// packed flag at 12. Raw pixels must fill exactly width x height x 4 bytes.
//
// Pure function; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

struct texture_frame {
  rgba_image picture;
  uint32_t time = 0;  // milliseconds the frame stays; 0 for a still picture
};

// 0 with the frames, or -1 with `frames` left empty.
int32_t make_texture_frames(std::vector<texture_frame>& frames, uint32_t background_colour,
                            const uint8_t* content, size_t size);

}  // namespace tavrin
