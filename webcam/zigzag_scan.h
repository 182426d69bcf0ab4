// webcam/zigzag_scan.h: where the non-zero coefficients of a block lie in
// zig-zag order, so that the coders step from one to the next.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"

namespace tavrin {

// Bit k is set when the coefficient at zig-zag position k is not zero.
inline uint64_t nonzero_zigzag_mask(const webcam_block& block) {
  uint64_t mask = 0;
  for (uint32_t k = 0; k < 64; ++k) mask |= uint64_t(block[webcam_zigzag[k]] != 0) << k;
  return mask;
}

// Position of the lowest set bit (mask not 0).
inline uint32_t lowest_bit(uint64_t mask) { return uint32_t(__builtin_ctzll(mask)); }

}  // namespace tavrin
