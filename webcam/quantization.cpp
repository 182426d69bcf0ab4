// webcam/quantization.cpp: quantisation tables and (de)quantisation.
#include "webcam/quantization.h"

#include <cstdlib>
#include <cstring>

#include "webcam/encoder_lanes.h"
#include "webcam/picture_planes.h"

namespace tavrin {

namespace {

constexpr int16_t base_luma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr int16_t base_chroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

int16_t scaled_entry(int32_t base, int32_t scale) {
  int32_t entry = (base * scale + 50) / 100;
  if (entry < 1) entry = 1;
  if (entry > 32767) entry = 32767;
  return int16_t(entry);
}

typedef int32_t lanes4 __attribute__((vector_size(16)));
typedef float floats4 __attribute__((vector_size(16)));
typedef int16_t shorts4 __attribute__((vector_size(8)));

// Each coefficient c becomes (|c| + d/2) / d, truncated, with the sign of c,
// 4 coefficients at once. The quotient of two integers below 2^18 is exact
// in single precision once truncated: an integer quotient comes out exactly,
// and any other lies at least 1/d below the next integer, a relative gap of
// more than 2^-19, far more than the rounding of one division.
void quantize_block(webcam_block& block, const webcam_quant_divisors& q) {
  for (uint32_t i = 0; i < 16; ++i) {
    shorts4 coefficients;
    std::memcpy(&coefficients, block.data() + 4 * i, sizeof coefficients);
    lanes4 c = __builtin_convertvector(coefficients, lanes4), half;
    floats4 divisor;
    std::memcpy(&half, q.half + 4 * i, sizeof half);
    std::memcpy(&divisor, q.divisor + 4 * i, sizeof divisor);
    lanes4 negative = c < 0;
    lanes4 rounded = ((c ^ negative) - negative) + half;  // |c| + d/2
    lanes4 magnitude = __builtin_convertvector(
        __builtin_convertvector(rounded, floats4) / divisor, lanes4);
    coefficients = __builtin_convertvector((magnitude ^ negative) - negative, shorts4);
    std::memcpy(block.data() + 4 * i, &coefficients, sizeof coefficients);
  }
}

// Quantises every block of a plane, except those of the macroblocks marked
// in `kept` (which already hold quantised coefficients). A macroblock spans
// `per_macroblock` x `per_macroblock` blocks of the plane.
void quantize_plane(webcam_plane& plane, uint32_t per_macroblock, const int16_t* table,
                    const std::vector<uint8_t>* kept) {
  webcam_quant_divisors divisors;
  make_quant_divisors(table, divisors);
  const uint32_t macroblocks_x = (plane.blocks_x + per_macroblock - 1) / per_macroblock;
  const bool lanes = encoder_lanes_enabled();
  for (uint32_t by = 0; by < plane.blocks_y; ++by)
    for (uint32_t bx = 0; bx < plane.blocks_x; ++bx) {
      size_t m = size_t(by / per_macroblock) * macroblocks_x + bx / per_macroblock;
      if (kept && m < kept->size() && (*kept)[m]) continue;
      quantize_webcam_block(plane.blocks[size_t(by) * plane.blocks_x + bx], divisors, lanes);
    }
}

// Dequantises every block of a plane, or with `changed` only the blocks of
// the macroblocks marked there.
void dequantize_plane(webcam_plane& plane, uint32_t per_macroblock, const int16_t* table,
                      const std::vector<uint8_t>* changed) {
  const uint32_t macroblocks_x = (plane.blocks_x + per_macroblock - 1) / per_macroblock;
  for (uint32_t by = 0; by < plane.blocks_y; ++by)
    for (uint32_t bx = 0; bx < plane.blocks_x; ++bx) {
      size_t m = size_t(by / per_macroblock) * macroblocks_x + bx / per_macroblock;
      if (changed && (m >= changed->size() || !(*changed)[m])) continue;
      webcam_block& block = plane.blocks[size_t(by) * plane.blocks_x + bx];
      for (uint32_t i = 0; i < 64; ++i)
        block[i] = int16_t(uint16_t(uint32_t(int32_t(block[i]) * table[i])));
    }
}

const int16_t* table_for_plane(const webcam_quant_tables& tables, uint32_t p) {
  return p == 0 ? tables.luma : tables.chroma;
}

}  // namespace

void make_quant_tables(uint32_t quality, webcam_quant_tables& tables) {
  int32_t scale = 200 - 2 * int32_t(quality > webcam_max_quality ? webcam_max_quality : quality);
  for (uint32_t i = 0; i < 64; ++i) {
    tables.luma[i] = scaled_entry(base_luma[i], scale);
    tables.chroma[i] = scaled_entry(base_chroma[i], scale);
  }
}

// With x = r / 8 (at most (32768 + 4 x 255) / 8 = 4223) the quotient by e
// is floor(x m / 2^k) for m = ceil(2^k / e), k the largest exponent that
// keeps m within 16 bits: x m / 2^k exceeds x / e by less than x / 2^k,
// which is below 1/e since 2^k > 32767 e, so the floor cannot reach the
// next integer. The two multiply-highs give floor(8 x m / 2^16 / 2^(k-13)),
// the same floor.
void short_quotient_factors(int32_t entry, uint16_t& multiplier, uint16_t& scale) {
  const uint64_t e = uint64_t(entry);
  uint32_t k = 14;
  while (k < 28 && ((uint64_t(1) << (k + 1)) + e - 1) / e <= 65535) ++k;
  multiplier = uint16_t(((uint64_t(1) << k) + e - 1) / e);
  scale = uint16_t(1u << (16 - (k - 13)));
}

void make_quant_divisors(const int16_t* table, webcam_quant_divisors& divisors) {
  divisors.short_form = true;
  for (uint32_t i = 0; i < 64; ++i) {
    divisors.divisor[i] = float(8 * int32_t(table[i]));
    divisors.reciprocal[i] = 1.0f / divisors.divisor[i];
    divisors.half[i] = 4 * int32_t(table[i]);
    const bool fits = table[i] >= 1 && table[i] <= webcam_short_quant_entry_max;
    divisors.short_form = divisors.short_form && fits;
    divisors.short_half[i] = uint16_t(fits ? 4 * table[i] : 0);
    divisors.multiplier[i] = 0;
    divisors.scale[i] = 0;
    if (fits) short_quotient_factors(table[i], divisors.multiplier[i], divisors.scale[i]);
  }
  for (uint32_t i = 0; i < 128; ++i) {
    uint32_t from = (i / 16) * 8 + i % 8;
    divisors.paired_half[i] = divisors.short_half[from];
    divisors.paired_multiplier[i] = divisors.multiplier[from];
    divisors.paired_scale[i] = divisors.scale[from];
  }
}

void quantize_webcam_block(webcam_block& block, const webcam_quant_divisors& divisors, bool lanes) {
  if (lanes && divisors.short_form)
    quantize_block_short_lanes(block, divisors.short_half, divisors.multiplier, divisors.scale);
  else if (lanes)
    quantize_block_lanes(block, divisors.reciprocal, divisors.half);
  else
    quantize_block(block, divisors);
}

void quantize_webcam_planes(uint32_t quality, webcam_codec_state& state) {
  if (quality > webcam_max_quality) quality = webcam_max_quality;
  drop_output_cache(state);
  webcam_input_cache& input = state.input;
  // The picture was just converted: remember it for the next one.
  bool converted = !input.pixels.empty() && !input.quantised && !webcam_state_is_empty(state);
  if (converted && input.quality != quality) convert_kept_macroblocks(state);
  state.quality = quality;
  webcam_quant_tables tables;
  make_quant_tables(quality, tables);
  const std::vector<uint8_t>* kept = converted ? &input.kept : nullptr;
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (!state.planes[p]) continue;
    quantize_plane(*state.planes[p], p == 0 ? 2 : 1, table_for_plane(tables, p), kept);
  }
  if (!converted) {
    drop_input_cache(state);
    return;
  }
  input.kept.clear();
  input.quality = quality;
  input.quantised = true;
}

void dequantize_webcam_planes(webcam_codec_state& state) {
  drop_input_cache(state);
  // Right after a copy only the macroblocks that it changed need the work.
  const std::vector<uint8_t>* changed = nullptr;
  if (state.output.stage == webcam_output_stage::copied)
    changed = &state.output.changed;
  else
    drop_output_cache(state);
  webcam_quant_tables tables;
  make_quant_tables(state.quality, tables);
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (!state.planes[p]) continue;
    dequantize_plane(*state.planes[p], p == 0 ? 2 : 1, table_for_plane(tables, p), changed);
  }
  if (changed) state.output.stage = webcam_output_stage::dequantised;
}

}  // namespace tavrin
