// webcam/quantization.h: quantisation tables for a quality 0..100 (the
// luminance and chrominance tables of baseline JPEG scaled by 200 - 2q) and
// the quantisation of a state's coefficients in both directions.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"

namespace tavrin {

struct webcam_quant_tables {
  int16_t luma[64];    // natural order, plane 0
  int16_t chroma[64];  // natural order, planes 1 and 2
};

void make_quant_tables(uint32_t quality, webcam_quant_tables& tables);

// Clamps quality to 0..100, stores it in the state and quantises every
// coefficient (forward-DCT output, 8 times the true coefficient).
void quantize_webcam_planes(uint32_t quality, webcam_codec_state& state);
// Multiplies every coefficient by its table entry; the product is kept in
// 16 bits.
void dequantize_webcam_planes(webcam_codec_state& state);

}  // namespace tavrin
