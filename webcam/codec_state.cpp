// webcam/codec_state.cpp: sizing, freeing and copying codec states.
#include "webcam/codec_state.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

namespace {

// Rounds up, so a partly covered edge still gets a block: 17 pixels in blocks of 8 give (17 + 7) /
// 8 = 3, and 0 pixels give 0.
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
  // Comes before the size check, so a refused size does not leave the previous planes behind.
  free_webcam_codec_state(state);
  if (width > webcam_max_dimension || height > webcam_max_dimension ||
      quality > webcam_max_quality)
    return webcam_bad_size;
  state.width = width;
  state.height = height;
  state.quality = quality;
  // Luma and chroma round up separately: 100 x 50 pixels give 13 x 7 luma blocks but 7 x 4 chroma
  // blocks. Luma can therefore be one block short of two per macroblock at the right and bottom
  // edges, which the code walking macroblocks has to allow for.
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
  state.input = webcam_input_cache{};  // releases the kept pictures' storage
  state.output = webcam_output_cache{};
}

// Tests for a missing plane, not for a lack of blocks: a state sized with width 0 has all its
// planes, each without blocks, and is not empty here. The copy below therefore tests width and
// height as well.
bool webcam_state_is_empty(const webcam_codec_state& state) {
  for (const auto& plane : state.planes)
    if (!plane) return true;
  return false;
}

uint32_t webcam_plane_block_count(const webcam_codec_state& state, uint32_t p) {
  const webcam_plane* plane = state.planes[p].get();
  return plane ? uint32_t(plane->blocks.size()) : 0;
}

// Writes the positions of the macroblock's blocks within plane p and returns how many there are.
// The plane must exist and `indices` needs room for four. Chroma has exactly one, and its position
// is not range-checked. Luma has up to 2 x 2, cut at the plane's edges: with 13 x 7 luma blocks,
// macroblock (6, 0) gets only 12 and 25.
uint32_t macroblock_blocks(const webcam_codec_state& state, uint32_t p, uint32_t mx, uint32_t my,
                           size_t* indices) {
  const webcam_plane& plane = *state.planes[p];
  if (p != 0) {
    indices[0] = size_t(my) * plane.blocks_x + mx;
    return 1;
  }
  uint32_t count = 0;
  for (uint32_t by = 2 * my; by < 2 * my + 2 && by < plane.blocks_y; ++by)
    for (uint32_t bx = 2 * mx; bx < 2 * mx + 2 && bx < plane.blocks_x; ++bx)
      indices[count++] = size_t(by) * plane.blocks_x + bx;
  return count;
}

namespace {

// True when every block of macroblock row my equals the kept coefficients
// (a plane's blocks of one row lie one after the other).
bool row_unchanged(const webcam_codec_state& source, const webcam_output_cache& output,
                   uint32_t my) {
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    const webcam_plane& plane = *source.planes[p];
    uint32_t first_row = p == 0 ? 2 * my : my;
    // The last macroblock row has a single luma row when blocks_y is odd: with 7 rows, my = 3
    // covers row 6 only. The kept coefficients must be as long as the plane, which the caller
    // checks first.
    uint32_t end_row = std::min(p == 0 ? 2 * my + 2 : my + 1, plane.blocks_y);
    size_t begin = size_t(first_row) * plane.blocks_x, end = size_t(end_row) * plane.blocks_x;
    if (end > begin && std::memcmp(plane.blocks.data() + begin, output.source[p].data() + begin,
                                   (end - begin) * sizeof(webcam_block)) != 0)
      return false;
  }
  return true;
}

// After a picture was made from the destination with the same size and
// quality, copies only the macroblocks whose coefficients differ from that
// picture's and marks them; false when that is not the case.
bool copy_changed_macroblocks(const webcam_codec_state& source, webcam_codec_state& destination) {
  webcam_output_cache& output = destination.output;
  // The kept coefficients can stand for the last picture only at stage samples. After a copy the
  // stage is copied, so a second copy before the next picture fails this test and takes the full
  // path; otherwise the assign below would wipe marks that no picture has used yet.
  if (output.stage != webcam_output_stage::samples || webcam_state_is_empty(destination) ||
      destination.width != source.width || destination.height != source.height ||
      destination.quality != source.quality)
    return false;
  // One index is used below for the source, the kept coefficients and the destination, so all
  // three must have the same number of blocks in each plane.
  for (uint32_t p = 0; p < webcam_plane_count; ++p)
    if (output.source[p].size() != source.planes[p]->blocks.size() ||
        destination.planes[p]->blocks.size() != source.planes[p]->blocks.size())
      return false;
  // A chroma plane has one block per macroblock, so its dimensions are the macroblock grid.
  const uint32_t macroblocks_x = source.planes[1]->blocks_x;
  output.changed.assign(size_t(macroblocks_x) * source.planes[1]->blocks_y, 0);
  size_t indices[4];
  for (size_t m = 0; m < output.changed.size(); ++m) {
    uint32_t mx = uint32_t(m % macroblocks_x), my = uint32_t(m / macroblocks_x);
    // Whole rows are compared only at their first macroblock. The skip stops one short because the
    // loop adds the last step: with 7 per row, m = 7 becomes 13, then 14, the start of the next
    // row.
    if (mx == 0 && row_unchanged(source, output, my)) {
      m += macroblocks_x - 1;
      continue;
    }
    bool changed = false;
    for (uint32_t p = 0; p < webcam_plane_count && !changed; ++p) {
      uint32_t count = macroblock_blocks(source, p, mx, my, indices);
      for (uint32_t k = 0; k < count && !changed; ++k)
        changed = source.planes[p]->blocks[indices[k]] != output.source[p][indices[k]];
    }
    // The destination's planes are not written for an unchanged macroblock, so this path relies on
    // them still holding the kept coefficients there.
    if (!changed) continue;
    output.changed[m] = 1;
    // One differing block is enough to copy the macroblock in all planes. The kept coefficients
    // are updated along with the destination, so that the next comparison is made against what was
    // copied now.
    for (uint32_t p = 0; p < webcam_plane_count; ++p) {
      uint32_t count = macroblock_blocks(source, p, mx, my, indices);
      for (uint32_t k = 0; k < count; ++k) {
        const webcam_block& block = source.planes[p]->blocks[indices[k]];
        output.source[p][indices[k]] = block;
        destination.planes[p]->blocks[indices[k]] = block;
      }
    }
  }
  output.stage = webcam_output_stage::copied;
  return true;
}

// Copies a plane into the destination's plane and into the kept
// coefficients in one pass over the source, keeping the storage of both.
void copy_plane_twice(const webcam_plane& source, std::unique_ptr<webcam_plane>& plane,
                      std::vector<webcam_block>& kept) {
  if (!plane) plane = std::make_unique<webcam_plane>();
  plane->blocks_x = source.blocks_x;
  plane->blocks_y = source.blocks_y;
  const size_t count = source.blocks.size();
  // Old contents need no clearing, since the loop below overwrites every block of both.
  plane->blocks.resize(count);
  kept.resize(count);
  const webcam_block* from = source.blocks.data();
  webcam_block* to = plane->blocks.data();
  webcam_block* also = kept.data();
  for (size_t b = 0; b < count; ++b) {
    to[b] = from[b];
    also[b] = from[b];
  }
}

}  // namespace

int32_t copy_webcam_codec_state(const webcam_codec_state& source,
                                webcam_codec_state& destination) {
  // An empty source counts as success: the destination is emptied and the result is 0, unlike the
  // oversized source below, which empties it too but returns an error.
  if (source.width == 0 || source.height == 0 || webcam_state_is_empty(source)) {
    free_webcam_codec_state(destination);
    return 0;
  }
  if (source.width > webcam_max_dimension || source.height > webcam_max_dimension ||
      source.quality > webcam_max_quality) {
    free_webcam_codec_state(destination);
    return webcam_bad_size;
  }
  // Done ahead of both copy paths, as either may change the destination's coefficients.
  drop_input_cache(destination);
  if (copy_changed_macroblocks(source, destination)) return 0;
  // Needed only on the full path; the partial one has already required equal width, height and
  // quality.
  destination.width = source.width;
  destination.height = source.height;
  destination.quality = source.quality;
  for (uint32_t p = 0; p < webcam_plane_count; ++p)
    copy_plane_twice(*source.planes[p], destination.planes[p], destination.output.source[p]);
  // Every macroblock is marked, so the next picture writes every pixel of
  // the kept one (which it sizes).
  destination.output.changed.assign(source.planes[1]->blocks.size(), 1);
  destination.output.stage = webcam_output_stage::copied;
  return 0;
}

}  // namespace tavrin
