// webcam/dct_lanes.cpp: the DCTs on 8 lanes of 32 bits, one lane per row
// (or column) of a block. The arithmetic is the scalar passes' of dct.cpp
// term for term, so it gives the same integers as long as no lane leaves the
// 32-bit range. Compiled for 256-bit vectors and used only where the
// processor has them.
#include "webcam/dct_lanes.h"

#include <cstring>

#include "webcam/dct_factors.h"

namespace tavrin {

#if defined(__x86_64__)

namespace {

using namespace dct_factors;

typedef int32_t lanes8 __attribute__((vector_size(32)));
typedef int16_t shorts8 __attribute__((vector_size(16)));

[[gnu::target("avx2"), gnu::always_inline]] inline void load_rows(const webcam_block& block,
                                                                 lanes8 (&rows)[8]) {
  for (uint32_t k = 0; k < 8; ++k) {
    shorts8 row;
    std::memcpy(&row, block.data() + 8 * k, sizeof row);
    rows[k] = __builtin_convertvector(row, lanes8);
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline void store_rows(const lanes8 (&rows)[8],
                                                                  webcam_block& block) {
  for (uint32_t k = 0; k < 8; ++k) {
    shorts8 row = __builtin_convertvector(rows[k], shorts8);
    std::memcpy(block.data() + 8 * k, &row, sizeof row);
  }
}

// Swaps rows and columns of the 8 x 8 values held in `v`.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose(lanes8 (&v)[8]) {
  lanes8 a[8], b[8];
  for (uint32_t k = 0; k < 8; k += 2) {
    a[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    a[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (uint32_t k = 0; k < 8; k += 4)
    for (uint32_t j = 0; j < 2; ++j) {
      b[k + j] = __builtin_shufflevector(a[k + j], a[k + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[k + j + 2] = __builtin_shufflevector(a[k + j], a[k + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  // b[0..3] hold rows 0-3 of columns (0, 4), (1, 5), (2, 6), (3, 7); b[4..7] rows 4-7.
  for (uint32_t k = 0; k < 4; ++k) {
    v[k] = __builtin_shufflevector(b[k], b[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[k + 4] = __builtin_shufflevector(b[k], b[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The forward 1-D transform, d[k] holding value k of every lane. The even
// outputs 0 and 4 are shifted by `dc_shift` (left when positive, descaled
// when negative), the others descaled by `ac_descale`.
[[gnu::target("avx2"), gnu::always_inline]] inline void forward_pass(lanes8 (&d)[8],
                                                                    int32_t dc_shift,
                                                                    int32_t ac_descale) {
  lanes8 tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
  lanes8 tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
  lanes8 tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
  lanes8 tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];

  lanes8 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  lanes8 tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  if (dc_shift > 0) {
    d[0] = (tmp10 + tmp11) << dc_shift;
    d[4] = (tmp10 - tmp11) << dc_shift;
  } else {
    const int32_t dc_round = int32_t(1) << (-dc_shift - 1);
    d[0] = (tmp10 + tmp11 + dc_round) >> -dc_shift;
    d[4] = (tmp10 - tmp11 + dc_round) >> -dc_shift;
  }
  const int32_t round = int32_t(1) << (ac_descale - 1);
  lanes8 z1 = (tmp12 + tmp13) * fix_0_541196100;
  d[2] = (z1 + tmp13 * fix_0_765366865 + round) >> ac_descale;
  d[6] = (z1 - tmp12 * fix_1_847759065 + round) >> ac_descale;

  z1 = tmp4 + tmp7;
  lanes8 z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
  lanes8 z5 = (z3 + z4) * fix_1_175875602;
  tmp4 *= fix_0_298631336;
  tmp5 *= fix_2_053119869;
  tmp6 *= fix_3_072711026;
  tmp7 *= fix_1_501321110;
  z1 *= -fix_0_899976223;
  z2 *= -fix_2_562915447;
  z3 = z3 * -fix_1_961570560 + z5;
  z4 = z4 * -fix_0_390180644 + z5;
  d[7] = (tmp4 + z1 + z3 + round) >> ac_descale;
  d[5] = (tmp5 + z2 + z4 + round) >> ac_descale;
  d[3] = (tmp6 + z2 + z3 + round) >> ac_descale;
  d[1] = (tmp7 + z1 + z4 + round) >> ac_descale;
}

// The inverse 1-D transform, d[k] holding value k of every lane, each
// output descaled by `bits`.
[[gnu::target("avx2"), gnu::always_inline]] inline void inverse_pass(lanes8 (&d)[8],
                                                                    int32_t bits) {
  lanes8 z2 = d[2], z3 = d[6];
  lanes8 z1 = (z2 + z3) * fix_0_541196100;
  lanes8 tmp2 = z1 - z3 * fix_1_847759065;
  lanes8 tmp3 = z1 + z2 * fix_0_765366865;
  z2 = d[0];
  z3 = d[4];
  lanes8 tmp0 = (z2 + z3) * (1 << const_bits);
  lanes8 tmp1 = (z2 - z3) * (1 << const_bits);
  lanes8 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  lanes8 tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  tmp0 = d[7];
  tmp1 = d[5];
  tmp2 = d[3];
  tmp3 = d[1];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  lanes8 z4 = tmp1 + tmp3;
  lanes8 z5 = (z3 + z4) * fix_1_175875602;
  tmp0 *= fix_0_298631336;
  tmp1 *= fix_2_053119869;
  tmp2 *= fix_3_072711026;
  tmp3 *= fix_1_501321110;
  z1 *= -fix_0_899976223;
  z2 *= -fix_2_562915447;
  z3 = z3 * -fix_1_961570560 + z5;
  z4 = z4 * -fix_0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;

  const int32_t round = int32_t(1) << (bits - 1);
  d[0] = (tmp10 + tmp3 + round) >> bits;
  d[7] = (tmp10 - tmp3 + round) >> bits;
  d[1] = (tmp11 + tmp2 + round) >> bits;
  d[6] = (tmp11 - tmp2 + round) >> bits;
  d[2] = (tmp12 + tmp1 + round) >> bits;
  d[5] = (tmp12 - tmp1 + round) >> bits;
  d[3] = (tmp13 + tmp0 + round) >> bits;
  d[4] = (tmp13 - tmp0 + round) >> bits;
}

// True when every value lies in -32768..32767. In inverse_pass the largest
// sum of the absolute weights of the inputs in any term is 61214, so over
// such inputs no term exceeds 61214 x 32768 + 2^16 in magnitude, inside 32
// bits. The column pass over 16-bit coefficients is always such a case.
[[gnu::target("avx2"), gnu::always_inline]] inline bool fit_16_bits(const lanes8 (&v)[8]) {
  lanes8 outside = {};
  for (uint32_t k = 0; k < 8; ++k) outside |= (v[k] < -32768) | (v[k] > 32767);
  int32_t any = 0;
  for (uint32_t k = 0; k < 8; ++k) any |= outside[k];
  return any == 0;
}

}  // namespace

bool dct_lanes_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

[[gnu::target("avx2")]] void fdct_block_lanes(webcam_block& block) {
  lanes8 v[8];
  load_rows(block, v);
  transpose(v);  // v[k]: value k of each row
  forward_pass(v, pass1_bits, const_bits - pass1_bits);
  transpose(v);  // v[k]: row k, each lane a column
  forward_pass(v, -pass1_bits, const_bits + pass1_bits);
  store_rows(v, block);
}

[[gnu::target("avx2")]] bool idct_block_lanes(webcam_block& block) {
  lanes8 v[8];
  load_rows(block, v);  // v[k]: row k, each lane a column
  inverse_pass(v, const_bits - pass1_bits);
  // Coefficients no picture gives can push the column results past 16 bits,
  // where the row pass could overflow.
  if (!fit_16_bits(v)) return false;
  transpose(v);  // v[k]: value k of each row
  inverse_pass(v, const_bits + pass1_bits + 3);
  transpose(v);
  for (uint32_t k = 0; k < 8; ++k) {
    lanes8 samples = v[k] + 128;
    samples &= ~(samples < 0);
    lanes8 above = samples > 255;
    v[k] = (samples & ~above) | (above & 255);
  }
  store_rows(v, block);
  return true;
}

#else

bool dct_lanes_available() { return false; }
void fdct_block_lanes(webcam_block&) {}
bool idct_block_lanes(webcam_block&) { return false; }

#endif

}  // namespace tavrin
