// graphics/gl/video_frames.h: what the media player needs to show video
// frames as textures: the 4:3 fit of a video frame, the CPU form of it, the
// conversion of device-independent bitmap rows to RGBA, and the texture the
// media layer draws each frame into. The pictures themselves come from the
// media player above.
//
// Threads: the render thread (the media player calls these from it).
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

// The 4:3 frame a width x height video is shown in: wider videos keep
// their width (3 width / 4 high), others their height (4 height / 3 wide).
void video_frame_size(int32_t width, int32_t height, int32_t& frame_width, int32_t& frame_height);

// Copies `source` centred into `destination`, which is remade as a zeroed
// picture of the 4:3 frame size when its size differs; margins stay
// transparent black.
void letterbox_to_4_3(const rgba_image& source, rgba_image& destination);

// Bitmap rows (stride ((width x bits + 31) / 32) x 4 bytes; 16 bits 5-5-5,
// 24 bits B G R, 32 bits B G R x) to RGBA with alpha 255; bottom-up
// bitmaps are turned upright. False for other bit depths or too few bytes.
bool convert_bitmap_rows(const uint8_t* rows, uint64_t size, int32_t width, int32_t height, int32_t bits_per_pixel,
                         bool bottom_up, rgba_image& out);

// A mipmapped RGBA texture the media layer draws into; its GL name is
// returned in `texture_name` and the front-end handle as the result.
uint64_t create_video_texture(uint32_t& texture_name, int32_t width, int32_t height);

}  // namespace tavrin
