// webcam/codec_state.cpp: sizing, freeing and copying codec states.
#include "webcam/codec_state.h"

namespace tavrin {

namespace {

uint32_t blocks_for(uint32_t pixels, uint32_t block_pixels) {
  return (pixels + block_pixels - 1) / block_pixels;
}

std::unique_ptr<webcam_plane> make_plane(uint32_t blocks_x, uint32_t blocks_y) {
  auto plane = std::make_unique<webcam_plane>();
  plane->blocks_x = blocks_x;
  plane->blocks_y = blocks_y;
  plane->blocks.assign(size_t(blocks_x) * blocks_y, webcam_block{});
  return plane;
}

}  // namespace

int32_t init_webcam_codec_state(webcam_codec_state& state, uint32_t width, uint32_t height,
                                uint32_t quality) {
  free_webcam_codec_state(state);
  if (width > webcam_max_dimension || height > webcam_max_dimension ||
      quality > webcam_max_quality)
    return webcam_bad_size;
  state.width = width;
  state.height = height;
  state.quality = quality;
  state.planes[0] = make_plane(blocks_for(width, 8), blocks_for(height, 8));
  for (uint32_t p = 1; p < webcam_plane_count; ++p)
    state.planes[p] = make_plane(blocks_for(width, 16), blocks_for(height, 16));
  return 0;
}

void free_webcam_codec_state(webcam_codec_state& state) {
  state.width = 0;
  state.height = 0;
  state.quality = 0;
  for (auto& plane : state.planes) plane.reset();
}

bool webcam_state_is_empty(const webcam_codec_state& state) {
  for (const auto& plane : state.planes)
    if (!plane) return true;
  return false;
}

uint32_t webcam_plane_block_count(const webcam_codec_state& state, uint32_t p) {
  const webcam_plane* plane = state.planes[p].get();
  return plane ? uint32_t(plane->blocks.size()) : 0;
}

int32_t copy_webcam_codec_state(const webcam_codec_state& source,
                                webcam_codec_state& destination) {
  if (source.width == 0 || source.height == 0 || webcam_state_is_empty(source)) {
    free_webcam_codec_state(destination);
    return 0;
  }
  if (source.width > webcam_max_dimension || source.height > webcam_max_dimension ||
      source.quality > webcam_max_quality) {
    free_webcam_codec_state(destination);
    return webcam_bad_size;
  }
  destination.width = source.width;
  destination.height = source.height;
  destination.quality = source.quality;
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (destination.planes[p])
      *destination.planes[p] = *source.planes[p];  // keeps the destination's storage
    else
      destination.planes[p] = std::make_unique<webcam_plane>(*source.planes[p]);
  }
  return 0;
}

}  // namespace tavrin
