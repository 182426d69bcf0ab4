// webcam/quantization.cpp: quantisation tables and (de)quantisation.
#include "webcam/quantization.h"

#include <cstdlib>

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

int16_t quantize_coefficient(int16_t c, int32_t entry) {
  int32_t d = 8 * entry;
  int32_t rounded = std::abs(int32_t(c)) + d / 2;
  if (rounded < d) return 0;  // the usual case, without a division
  int32_t magnitude = rounded / d;
  return int16_t(c < 0 ? -magnitude : magnitude);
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

void quantize_webcam_planes(uint32_t quality, webcam_codec_state& state) {
  if (quality > webcam_max_quality) quality = webcam_max_quality;
  state.quality = quality;
  webcam_quant_tables tables;
  make_quant_tables(quality, tables);
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (!state.planes[p]) continue;
    const int16_t* table = table_for_plane(tables, p);
    for (webcam_block& block : state.planes[p]->blocks)
      for (uint32_t i = 0; i < 64; ++i) block[i] = quantize_coefficient(block[i], table[i]);
  }
}

void dequantize_webcam_planes(webcam_codec_state& state) {
  webcam_quant_tables tables;
  make_quant_tables(state.quality, tables);
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (!state.planes[p]) continue;
    const int16_t* table = table_for_plane(tables, p);
    for (webcam_block& block : state.planes[p]->blocks)
      for (uint32_t i = 0; i < 64; ++i)
        block[i] = int16_t(uint16_t(uint32_t(int32_t(block[i]) * table[i])));
  }
}

}  // namespace tavrin
