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

// What a sending state keeps so that the next picture converts only the
// macroblocks whose pixels changed. Valid only while `quantised` is set: the
// planes then hold the previous picture's coefficients quantised at
// `quality`, untouched since. Every other writer of the planes drops it.
struct webcam_input_cache {
  std::vector<uint8_t> pixels;  // the previous picture (RGBA), empty when none
  std::vector<uint8_t> kept;    // per macroblock: 1 when its blocks were kept
  uint32_t quality = 0;
  bool quantised = false;
};

// What a receiving scratch state keeps so that the next copy, dequantisation
// and picture redo only the macroblocks whose coefficients changed. `stage`
// says how far the last copy went; the planes of unchanged macroblocks hold
// that picture's samples. Every other writer of the planes drops it.
enum class webcam_output_stage : uint8_t { none, copied, dequantised, samples };

struct webcam_output_cache {
  // The quantised coefficients of the last copy, per plane.
  std::array<std::vector<webcam_block>, webcam_plane_count> source;
  std::vector<uint8_t> changed;  // per macroblock: 1 when it changed in the last copy
  std::vector<uint8_t> picture;  // the last picture made (RGBA), once at `samples`
  webcam_output_stage stage = webcam_output_stage::none;
};

struct webcam_codec_state {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t quality = 0;
  std::array<std::unique_ptr<webcam_plane>, webcam_plane_count> planes;
  webcam_input_cache input;
  webcam_output_cache output;
};

// Forget the previous picture, after the planes were written some other way.
inline void drop_input_cache(webcam_codec_state& state) {
  state.input.pixels.clear();
  state.input.kept.clear();
  state.input.quantised = false;
}
inline void drop_output_cache(webcam_codec_state& state) {
  state.output.changed.clear();
  state.output.stage = webcam_output_stage::none;
}
inline void drop_kept_pictures(webcam_codec_state& state) {
  drop_input_cache(state);
  drop_output_cache(state);
}

// Indices in plane p of the blocks that macroblock (mx, my) covers (16 x 16
// pixels: up to 4 luma blocks, 1 chroma block); returns how many.
uint32_t macroblock_blocks(const webcam_codec_state& state, uint32_t p, uint32_t mx, uint32_t my,
                           size_t* indices);

// Zeroes the state, then sizes it with all coefficients zero. Returns -1 (and
// leaves the state empty) when width or height exceeds 4096 or quality 100.
int32_t init_webcam_codec_state(webcam_codec_state& state, uint32_t width, uint32_t height,
                                uint32_t quality);
void free_webcam_codec_state(webcam_codec_state& state);

bool webcam_state_is_empty(const webcam_codec_state& state);
// Blocks of plane p, 0 when the state has no such plane.
uint32_t webcam_plane_block_count(const webcam_codec_state& state, uint32_t p);

// Sizes the destination like the source and copies every coefficient; a
// source of width or height 0 leaves the destination empty. A destination
// whose last picture was made from a copy of the same size and quality takes
// only the macroblocks that differ and marks them, so that
// dequantize_webcam_planes and webcam_planes_to_image redo only those.
int32_t copy_webcam_codec_state(const webcam_codec_state& source,
                                webcam_codec_state& destination);

}  // namespace tavrin
