// webcam/encoder_lanes.h: the sending side's per-pixel and per-block
// arithmetic on 256-bit integer vectors (colour conversion of a macroblock,
// quantisation, squared block differences). Same integers as the scalar
// forms; used only where dct_lanes_available() says the processor has them.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"

namespace tavrin {

// True when the functions below may be used (the processor has them and no
// test turned them off). Read it once per plane or picture, not per block.
bool encoder_lanes_enabled();
#ifdef TAVRIN_TEST_HOOKS
// Turns the vector forms off or back on; returns the previous setting.
bool use_encoder_lanes(bool use);
#endif

// The four luma blocks (left, right, lower left, lower right) and the two
// chroma blocks of a macroblock whose 16 rows of 16 RGBA pixels start at
// rows[0..15] (edges already repeated).
struct macroblock_blocks_out {
  webcam_block* luma[4];
  webcam_block* cr;
  webcam_block* cb;
};
void convert_macroblock_lanes(const uint8_t* const* rows, const macroblock_blocks_out& out);

// (|c| + half) / (2 x half), truncated, with the sign of c for every
// coefficient; the halves (at most 2^17) and the reciprocals of the divisors
// (1 / (2 x half) in single precision) in natural order.
void quantize_block_lanes(webcam_block& block, const float* reciprocal, const int32_t* half);
// The same quotients in 16-bit lanes by multiply-high, for divisors 8 x e
// with e in 1..255: `half` holds 4e, `multiplier` and `scale` the factors of
// short_quotient_factors (quantization.h), in natural order.
void quantize_block_short_lanes(webcam_block& block, const uint16_t* half,
                                const uint16_t* multiplier, const uint16_t* scale);

// The sum of the 64 squared differences; -1 when a coefficient of either
// block lies outside -16384..16383 (the scalar sum must then be used).
int64_t squared_difference_lanes(const webcam_block& a, const webcam_block& b);

}  // namespace tavrin
