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

typedef long long quads4 __attribute__((vector_size(32)));

// Two rows of 8 values that fit 16 signed bits (so the saturating pack
// keeps them), stored one after the other from `to`. The pack interleaves
// them by 4 within each 128-bit half; the 64-bit permute restores the order.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_two_rows(const lanes8& upper,
                                                                      const lanes8& lower,
                                                                      int16_t* to) {
  quads4 packed = quads4(__builtin_ia32_packssdw256(upper, lower));
  quads4 rows = __builtin_shufflevector(packed, packed, 0, 2, 1, 3);
  std::memcpy(to, &rows, sizeof rows);
}

// One row of each chroma block from the sums over two pixel rows of Cr
// (pixels 0-7 in cr[0], 8-15 in cr[1]) and of Cb: each value the sum of
// two neighbouring lanes shifted right by 2 (within -128..127). The
// horizontal adds give, per 128-bit half, 2 sums of one input then 2 of the
// other; after the pack the 32-bit units hold Cr 0-3, Cr 8-11, Cb 0-3,
// Cb 8-11, Cr 4-7, Cr 12-15, Cb 4-7, Cb 12-15 (counting pixels), which the
// permute puts in order: the Cr row in the low half, the Cb row in the high.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_chroma_rows(const lanes8 (&cr)[2],
                                                                         const lanes8 (&cb)[2],
                                                                         int16_t* cr_to,
                                                                         int16_t* cb_to) {
  lanes8 cr_sums = __builtin_ia32_phaddd256(cr[0], cr[1]) >> 2;
  lanes8 cb_sums = __builtin_ia32_phaddd256(cb[0], cb[1]) >> 2;
  lanes8 packed = lanes8(__builtin_ia32_packssdw256(cr_sums, cb_sums));
  lanes8 rows = __builtin_shufflevector(packed, packed, 0, 4, 1, 5, 2, 6, 3, 7);
  std::memcpy(cr_to, &rows, 16);
  std::memcpy(cb_to, reinterpret_cast<const char*>(&rows) + 16, 16);
}

// Y', Cr and Cb (each within -128..127) of the 16 pixels of one row, pixels
// 0-7 in lanes of the first vector, 8-15 in the second.
[[gnu::target("avx2"), gnu::always_inline]] inline void convert_row(const uint8_t* row,
                                                                   lanes8 (&y)[2],
                                                                   lanes8 (&cr)[2],
                                                                   lanes8 (&cb)[2]) {
  const shorts16 y_rb = WEBCAM_PAIRS(y_r, y_b), y_g = WEBCAM_PAIRS(y_g_half, 0);
  const shorts16 cr_rb = WEBCAM_PAIRS(-32768, cr_b), cr_gv = WEBCAM_PAIRS(cr_g, 0);
  const shorts16 cb_rb = WEBCAM_PAIRS(cb_r, -32768), cb_gv = WEBCAM_PAIRS(cb_g, 0);
  for (uint32_t h = 0; h < 2; ++h) {
    ulanes8 px;  // 8 pixels, bytes R, G, B, A from the lowest address
    std::memcpy(&px, row + 32 * h, sizeof px);
    shorts16 rb = shorts16(px & 0x00ff00ff);         // R and B, 16 bits each
    shorts16 ga = shorts16((px >> 8) & 0x00ff00ff);  // G and A
    lanes8 luma = __builtin_ia32_pmaddwd256(rb, y_rb) +
                  (__builtin_ia32_pmaddwd256(ga, y_g) << 1) + y_offset;
    y[h] = luma >> 16;
    lanes8 cr_negated = __builtin_ia32_pmaddwd256(rb, cr_rb) + __builtin_ia32_pmaddwd256(ga, cr_gv);
    lanes8 cb_negated = __builtin_ia32_pmaddwd256(rb, cb_rb) + __builtin_ia32_pmaddwd256(ga, cb_gv);
    cr[h] = (chroma_offset - cr_negated) >> 16;
    cb[h] = (chroma_offset - cb_negated) >> 16;
  }
}

}  // namespace

[[gnu::target("avx2")]] void convert_macroblock_lanes(const uint8_t* const* rows,
                                                      const macroblock_blocks_out& out) {
  // Two pixel rows at a time: two rows of each luma block, one of each
  // chroma block.
  for (uint32_t r = 0; r < 16; r += 2) {
    lanes8 y[2][2], cr[2][2], cb[2][2];
    convert_row(rows[r], y[0], cr[0], cb[0]);
    convert_row(rows[r + 1], y[1], cr[1], cb[1]);
    store_two_rows(y[0][0], y[1][0], out.luma[(r / 8) * 2]->data() + (r % 8) * 8);
    store_two_rows(y[0][1], y[1][1], out.luma[(r / 8) * 2 + 1]->data() + (r % 8) * 8);
    const lanes8 cr_sum[2] = {cr[0][0] + cr[1][0], cr[0][1] + cr[1][1]};
    const lanes8 cb_sum[2] = {cb[0][0] + cb[1][0], cb[0][1] + cb[1][1]};
    store_chroma_rows(cr_sum, cb_sum, out.cr->data() + (r / 2) * 8, out.cb->data() + (r / 2) * 8);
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
