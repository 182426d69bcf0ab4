// webcam/block_map.cpp: block maps of the encoder.
#include "webcam/block_map.h"

#include "webcam/encoder_lanes.h"

namespace tavrin {

namespace {

int64_t squared_difference(const webcam_block& a, const webcam_block& b, bool lanes) {
  if (lanes) {
    int64_t sum = squared_difference_lanes(a, b);
    if (sum >= 0) return sum;  // else coefficients no picture gives
  }
  if (a == b) return 0;  // most blocks of a quiet scene
  int64_t sum = 0;
  for (uint32_t i = 0; i < webcam_block_size; ++i) {
    int64_t d = int64_t(a[i]) - b[i];
    sum += d * d;
  }
  return sum;
}

int8_t map_value(int64_t d, int64_t threshold) {
  // With threshold 100, a difference of 40 gives -60 (skipped), 100 gives 0 (coded) and 500 is cut
  // to 98. The lower limit of -98 keeps -99 for equal blocks. At threshold 0 even an equal block
  // gives 0 and is coded.
  if (d == 0 && threshold > 0) return block_unchanged;
  int64_t v = d - threshold;
  return int8_t(v < -98 ? -98 : (v > 98 ? 98 : v));
}

uint32_t coded_neighbours(uint32_t blocks_x, uint32_t blocks_y, const std::vector<int8_t>& map,
                          uint32_t x, uint32_t y) {
  uint32_t coded = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
      // Places outside the plane do not count, so a corner block, with three neighbours, can never
      // reach the five needed for filling.
      if (nx < 0 || ny < 0 || nx >= blocks_x || ny >= blocks_y) continue;
      if (map[size_t(ny) * blocks_x + size_t(nx)] >= 0) ++coded;
    }
  return coded;
}

}  // namespace

std::vector<int8_t> make_block_map(const webcam_plane& current, const webcam_plane& reference,
                                   int32_t threshold) {
  int64_t t = threshold < 0 ? 0 : threshold;
  std::vector<int8_t> map(current.blocks.size());
  const bool lanes = encoder_lanes_enabled();
  // The reference plane must have at least as many blocks as the current one.
  for (size_t b = 0; b < map.size(); ++b)
    map[b] = map_value(squared_difference(current.blocks[b], reference.blocks[b], lanes), t);
  fill_block_map_holes(current.blocks_x, current.blocks_y, map);
  return map;
}

void fill_block_map_holes(uint32_t blocks_x, uint32_t blocks_y, std::vector<int8_t>& map) {
  if (map.size() < size_t(blocks_x) * blocks_y) return;
  // Ends because each further pass needs a block that turned from skipped to coded, and none turns
  // back.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t y = 0; y < blocks_y; ++y)
      for (uint32_t x = 0; x < blocks_x; ++x) {
        // Works in place: a block filled here already counts as coded for the blocks after it in
        // the same pass.
        int8_t& value = map[size_t(y) * blocks_x + x];
        if (value >= 0 || value == block_unchanged) continue;
        if (coded_neighbours(blocks_x, blocks_y, map, x, y) >= 5) {
          value = block_filled_hole;
          changed = true;
        }
      }
  }
}

}  // namespace tavrin
