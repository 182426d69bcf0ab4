// webcam/encoder_lanes.cpp: colour conversion, quantisation and block
// differences on 8 or 16 lanes. Each gives exactly the integers of the scalar
// form in picture_planes.cpp, quantization.cpp and block_map.cpp. Compiled
// for 256-bit vectors and called only where the processor has them.
#include "webcam/encoder_lanes.h"

#include <cstring>

#include "webcam/color_tables.h"
#include "webcam/dct_lanes.h"
#include "webcam/quantize_lanes.h"

namespace tavrin {

namespace {
bool lanes_enabled = dct_lanes_available();
}  // namespace

bool encoder_lanes_enabled() { return lanes_enabled; }

#ifdef TAVRIN_TEST_HOOKS
bool use_encoder_lanes(bool use) {
  bool was = lanes_enabled;
  lanes_enabled = use && dct_lanes_available();
  return was;
}
#endif

#if defined(__x86_64__)

namespace {

typedef int32_t lanes8 __attribute__((vector_size(32)));
typedef uint32_t ulanes8 __attribute__((vector_size(32)));
typedef uint64_t ulongs8 __attribute__((vector_size(64)));
typedef int16_t shorts16 __attribute__((vector_size(32)));
typedef uint16_t ushorts16 __attribute__((vector_size(32)));
typedef int16_t shorts8 __attribute__((vector_size(16)));

// The conversion factors (16 fraction bits). Factors of 0.5 are 32768, one
// past the signed 16-bit range, so Cr and Cb are formed negated, with -32768,
// and the green factor of Y' (38470, even) is applied halved and doubled.
constexpr int16_t y_r = int16_t(fix16(0.299)), y_b = int16_t(fix16(0.114));
constexpr int16_t y_g_half = int16_t(fix16(0.587) / 2);
constexpr int16_t cr_g = int16_t(fix16(0.41869)), cr_b = int16_t(fix16(0.08131));
constexpr int16_t cb_r = int16_t(fix16(0.16874)), cb_g = int16_t(fix16(0.33126));
static_assert(fix16(0.587) % 2 == 0 && fix16(0.5) == 32768);
constexpr int32_t y_offset = 32768 - 128 * 65536;
constexpr int32_t chroma_offset = 32767;

// Pairs (a, b) repeated: the factors of the two 16-bit halves of a pixel lane.
#define WEBCAM_PAIRS(a, b) shorts16{a, b, a, b, a, b, a, b, a, b, a, b, a, b, a, b}

[[gnu::target("avx2"), gnu::always_inline]] inline void store_row(const lanes8& v, int16_t* to) {
  shorts8 row = __builtin_convertvector(v, shorts8);
  std::memcpy(to, &row, sizeof row);
}

// The sums of neighbouring lanes of the 16 values in `low` and `high`.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_pair_sums(const lanes8& low,
                                                                       const lanes8& high,
                                                                       int16_t* to) {
  lanes8 even = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
  lanes8 odd = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
  store_row((even + odd) >> 2, to);
}

}  // namespace

[[gnu::target("avx2")]] void convert_macroblock_lanes(const uint8_t* const* rows,
                                                      const macroblock_blocks_out& out) {
  const shorts16 y_rb = WEBCAM_PAIRS(y_r, y_b), y_g = WEBCAM_PAIRS(y_g_half, 0);
  const shorts16 cr_rb = WEBCAM_PAIRS(-32768, cr_b), cr_gv = WEBCAM_PAIRS(cr_g, 0);
  const shorts16 cb_rb = WEBCAM_PAIRS(cb_r, -32768), cb_gv = WEBCAM_PAIRS(cb_g, 0);
  lanes8 cr_sum[2] = {}, cb_sum[2] = {};
  for (uint32_t r = 0; r < 16; ++r) {
    lanes8 y[2], cr[2], cb[2];
    for (uint32_t h = 0; h < 2; ++h) {
      ulanes8 px;  // 8 pixels, bytes R, G, B, A from the lowest address
      std::memcpy(&px, rows[r] + 32 * h, sizeof px);
      shorts16 rb = shorts16(px & 0x00ff00ff);       // R and B, 16 bits each
      shorts16 ga = shorts16((px >> 8) & 0x00ff00ff);  // G and A
      lanes8 luma = __builtin_ia32_pmaddwd256(rb, y_rb) +
                    (__builtin_ia32_pmaddwd256(ga, y_g) << 1) + y_offset;
      y[h] = luma >> 16;
      lanes8 cr_negated = __builtin_ia32_pmaddwd256(rb, cr_rb) + __builtin_ia32_pmaddwd256(ga, cr_gv);
      lanes8 cb_negated = __builtin_ia32_pmaddwd256(rb, cb_rb) + __builtin_ia32_pmaddwd256(ga, cb_gv);
      cr[h] = (chroma_offset - cr_negated) >> 16;
      cb[h] = (chroma_offset - cb_negated) >> 16;
    }
    store_row(y[0], out.luma[(r / 8) * 2]->data() + (r % 8) * 8);
    store_row(y[1], out.luma[(r / 8) * 2 + 1]->data() + (r % 8) * 8);
    if (r % 2 == 0) {
      for (uint32_t h = 0; h < 2; ++h) {
        cr_sum[h] = cr[h];
        cb_sum[h] = cb[h];
      }
      continue;
    }
    for (uint32_t h = 0; h < 2; ++h) {
      cr_sum[h] += cr[h];
      cb_sum[h] += cb[h];
    }
    store_pair_sums(cr_sum[0], cr_sum[1], out.cr->data() + (r / 2) * 8);
    store_pair_sums(cb_sum[0], cb_sum[1], out.cb->data() + (r / 2) * 8);
  }
}

[[gnu::target("avx2")]] void quantize_block_lanes(webcam_block& block, const float* reciprocal,
                                                  const int32_t* half) {
  for (uint32_t i = 0; i < 8; ++i) {
    shorts8 coefficients;
    std::memcpy(&coefficients, block.data() + 8 * i, sizeof coefficients);
    lanes8 c = __builtin_convertvector(coefficients, lanes8);
    quantize_lanes::quantize_row(c, reciprocal + 8 * i, half + 8 * i);
    store_row(c, block.data() + 8 * i);
  }
}

[[gnu::target("avx2")]] void quantize_block_short_lanes(webcam_block& block, const uint16_t* half,
                                                        const uint16_t* multiplier,
                                                        const uint16_t* scale) {
  for (uint32_t i = 0; i < 4; ++i) {
    quantize_lanes::shorts16 c;
    std::memcpy(&c, block.data() + 16 * i, sizeof c);
    quantize_lanes::quantize_short_row(c, half + 16 * i, multiplier + 16 * i, scale + 16 * i);
    std::memcpy(block.data() + 16 * i, &c, sizeof c);
  }
}

[[gnu::target("avx2")]] int64_t squared_difference_lanes(const webcam_block& a,
                                                         const webcam_block& b) {
  ushorts16 outside = {};
  lanes8 squares[4];
  for (uint32_t i = 0; i < 4; ++i) {
    ushorts16 x, y;
    std::memcpy(&x, a.data() + 16 * i, sizeof x);
    std::memcpy(&y, b.data() + 16 * i, sizeof y);
    // Bit 15 is set for a value outside -16384..16383.
    outside |= (x + 0x4000) | (y + 0x4000);
    shorts16 d = shorts16(x - y);  // exact: both inside that range
    squares[i] = __builtin_ia32_pmaddwd256(d, d);  // each at most 2 x 32767^2
  }
  int32_t any_outside = 0;
  for (uint32_t k = 0; k < 16; ++k) any_outside |= outside[k] & 0x8000;
  if (any_outside) return -1;
  // Two such sums still fit 32 unsigned bits; then 64 bits.
  ulongs8 wide = __builtin_convertvector(ulanes8(squares[0]) + ulanes8(squares[1]), ulongs8) +
                 __builtin_convertvector(ulanes8(squares[2]) + ulanes8(squares[3]), ulongs8);
  uint64_t sum = 0;
  for (uint32_t k = 0; k < 8; ++k) sum += wide[k];
  return int64_t(sum);
}

#else

void convert_macroblock_lanes(const uint8_t* const*, const macroblock_blocks_out&) {}
void quantize_block_lanes(webcam_block&, const float*, const int32_t*) {}
void quantize_block_short_lanes(webcam_block&, const uint16_t*, const uint16_t*, const uint16_t*) {}
int64_t squared_difference_lanes(const webcam_block&, const webcam_block&) { return -1; }

#endif

}  // namespace tavrin
