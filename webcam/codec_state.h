// webcam/codec_state.h: the quantised DCT coefficients that both ends of a
// webcam stream keep, one state per peer and direction.
//
// The webcam library codes pictures for other clients: picture -> planes ->
// quantised coefficients -> frame (sending side) and frame -> coefficients ->
// picture (receiving side). It needs only rgba_image and the trace; it makes
// no system call and takes no lock: a state belongs to the one thread that
// handles its session's pictures.
//
// A state is empty (no planes) until the first frame or encode sizes it; it is
// rebuilt from zero when width, height or quality change. Plane 0 is luma (Y)
// with one 8 x 8 block per 8 x 8 pixels; planes 1 (Cr) and 2 (Cb) are
// subsampled by two both ways, one block per 16 x 16 pixels.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "webcam/frame_format.h"

namespace tavrin {

// 64 coefficients in natural order (index = 8 x row + column).
using webcam_block = std::array<int16_t, webcam_block_size>;

struct webcam_plane {
  uint32_t blocks_x = 0;
  uint32_t blocks_y = 0;
  std::vector<webcam_block> blocks;  // raster order, blocks_x * blocks_y
};

struct webcam_codec_state {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t quality = 0;
  std::array<std::unique_ptr<webcam_plane>, webcam_plane_count> planes;
};

// Zeroes the state, then sizes it with all coefficients zero. Returns -1 (and
// leaves the state empty) when width or height exceeds 4096 or quality 100.
int32_t init_webcam_codec_state(webcam_codec_state& state, uint32_t width, uint32_t height,
                                uint32_t quality);
void free_webcam_codec_state(webcam_codec_state& state);

bool webcam_state_is_empty(const webcam_codec_state& state);
// Blocks of plane p, 0 when the state has no such plane.
uint32_t webcam_plane_block_count(const webcam_codec_state& state, uint32_t p);

// Sizes the destination like the source and copies every coefficient; a
// source of width or height 0 leaves the destination empty.
int32_t copy_webcam_codec_state(const webcam_codec_state& source,
                                webcam_codec_state& destination);

}  // namespace tavrin
