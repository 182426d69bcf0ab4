// webcam/block_map.h: which blocks of a plane the encoder sends.
// One signed byte per block: -99 exactly unchanged, -98..-1 changed less than
// the threshold (both skipped), 0..98 coded, 77 coded by hole filling.
#pragma once
#include <cstdint>
#include <vector>

#include "webcam/codec_state.h"

namespace tavrin {

constexpr int8_t block_unchanged = -99;
constexpr int8_t block_filled_hole = 77;

// Map of a plane of the current state against the same plane of the
// reference, with threshold T (a threshold below 0 is used as 0).
std::vector<int8_t> make_block_map(const webcam_plane& current, const webcam_plane& reference,
                                   int32_t threshold);
// Codes skipped blocks (not -99) that have at least 5 coded neighbours, in
// passes until nothing changes.
void fill_block_map_holes(uint32_t blocks_x, uint32_t blocks_y, std::vector<int8_t>& map);

}  // namespace tavrin
