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

// A table's divisors d = 8 x entry in the forms the block quantisers take,
// in natural order.
struct webcam_quant_divisors {
  float divisor[64];
  float reciprocal[64];  // 1 / divisor, for the vector form
  int32_t half[64];      // d / 2
  // When every entry e lies in 1..webcam_short_quant_entry_max (as in every
  // table a quality gives), the vector forms divide in 16-bit lanes: with
  // r = (|c| + d/2) rounded down to a multiple of 8 (exact, as d = 8e), the
  // quotient is mulhi(mulhi(r, multiplier), scale), mulhi(a, b) being
  // (a x b) >> 16 over unsigned 16 bits.
  bool short_form;
  uint16_t short_half[64];
  uint16_t multiplier[64];
  uint16_t scale[64];
  // The same three in rows of 16: each row of 8 twice, for the transform of
  // two blocks side by side (row k from entry 16k).
  uint16_t paired_half[128];
  uint16_t paired_multiplier[128];
  uint16_t paired_scale[128];
};
inline constexpr int32_t webcam_short_quant_entry_max = 255;
void make_quant_divisors(const int16_t* table, webcam_quant_divisors& divisors);
// The multiplier and scale of the 16-bit quotient by 8 x entry, for an
// entry in 1..webcam_short_quant_entry_max.
void short_quotient_factors(int32_t entry, uint16_t& multiplier, uint16_t& scale);
// Each coefficient c of the block becomes (|c| + d/2) / d, truncated, with
// the sign of c; with `lanes` (encoder_lanes_enabled()) in 256-bit vectors.
void quantize_webcam_block(webcam_block& block, const webcam_quant_divisors& divisors, bool lanes);

// Clamps quality to 0..100, stores it in the state and quantises every
// coefficient (forward-DCT output, 8 times the true coefficient). Blocks that
// image_to_webcam_planes kept from the previous picture are already
// quantised and stay, unless the quality changed.
void quantize_webcam_planes(uint32_t quality, webcam_codec_state& state);
// Multiplies every coefficient by its table entry; the product is kept in
// 16 bits. Right after copy_webcam_codec_state only the changed macroblocks.
void dequantize_webcam_planes(webcam_codec_state& state);

}  // namespace tavrin
