// webcam/dct_lanes.h: the DCTs of dct.cpp on 8 rows at once, for processors
// with 256-bit integer vectors. Same integers as the scalar forms.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"
#include "webcam/quantization.h"

namespace tavrin {

// True when this processor runs the functions below.
bool dct_lanes_available();
// fdct_block's transform, every value in 32 bits as there.
void fdct_block_lanes(webcam_block& block);
// fdct_block_lanes, then quantize_webcam_block (vector form) on the
// results while they are still in registers: the same coefficients.
void fdct_quantize_block_lanes(webcam_block& block, const webcam_quant_divisors& divisors);
// fdct_quantize_block_lanes on two distinct blocks, transformed side by
// side in the two halves of each vector: the same coefficients.
void fdct_quantize_block_pair_lanes(webcam_block& first, webcam_block& second,
                                    const webcam_quant_divisors& divisors);
// idct_block's transform in 32 bits. Returns false, the block untouched,
// for coefficients that could overflow 32 bits on the way.
bool idct_block_lanes(webcam_block& block);
// idct_block_lanes on two distinct blocks side by side. Returns false, both
// blocks untouched, for coefficients that could overflow 32 bits on the way
// and for two blocks of the DC term alone (which the one-block form does
// quicker).
bool idct_block_pair_lanes(webcam_block& first, webcam_block& second);

}  // namespace tavrin
