// webcam/dct.cpp: forward and inverse integer DCT.
#include "webcam/dct.h"

#include "webcam/dct_factors.h"
#include "webcam/dct_lanes.h"

namespace tavrin {

namespace {

using namespace dct_factors;

// One 1-D forward transform of 8 values spaced `stride` apart. The even
// outputs 0 and 4 are shifted by `dc_shift` (left when positive, descaled
// when negative), the others descaled by `ac_descale`.
void forward_pass(int32_t* d, int32_t stride, int32_t dc_shift, int32_t ac_descale) {
  int32_t tmp0 = d[0] + d[7 * stride], tmp7 = d[0] - d[7 * stride];
  int32_t tmp1 = d[stride] + d[6 * stride], tmp6 = d[stride] - d[6 * stride];
  int32_t tmp2 = d[2 * stride] + d[5 * stride], tmp5 = d[2 * stride] - d[5 * stride];
  int32_t tmp3 = d[3 * stride] + d[4 * stride], tmp4 = d[3 * stride] - d[4 * stride];

  int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  if (dc_shift > 0) {
    d[0] = (tmp10 + tmp11) << dc_shift;
    d[4 * stride] = (tmp10 - tmp11) << dc_shift;
  } else {
    d[0] = descale(-dc_shift, tmp10 + tmp11);
    d[4 * stride] = descale(-dc_shift, tmp10 - tmp11);
  }
  int32_t z1 = (tmp12 + tmp13) * fix_0_541196100;
  d[2 * stride] = descale(ac_descale, z1 + tmp13 * fix_0_765366865);
  d[6 * stride] = descale(ac_descale, z1 - tmp12 * fix_1_847759065);

  z1 = tmp4 + tmp7;
  int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
  int32_t z5 = (z3 + z4) * fix_1_175875602;
  tmp4 *= fix_0_298631336;
  tmp5 *= fix_2_053119869;
  tmp6 *= fix_3_072711026;
  tmp7 *= fix_1_501321110;
  z1 *= -fix_0_899976223;
  z2 *= -fix_2_562915447;
  z3 = z3 * -fix_1_961570560 + z5;
  z4 = z4 * -fix_0_390180644 + z5;
  d[7 * stride] = descale(ac_descale, tmp4 + z1 + z3);
  d[5 * stride] = descale(ac_descale, tmp5 + z2 + z4);
  d[3 * stride] = descale(ac_descale, tmp6 + z2 + z3);
  d[stride] = descale(ac_descale, tmp7 + z1 + z4);
}

// One 1-D inverse transform of 8 values spaced `stride` apart, each output
// descaled by `bits`. Computed in 64 bits: received coefficients may hold
// any 16-bit value, and no product may overflow.
void inverse_pass(int64_t* d, int32_t stride, int32_t bits) {
  int64_t z2 = d[2 * stride], z3 = d[6 * stride];
  int64_t z1 = (z2 + z3) * fix_0_541196100;
  int64_t tmp2 = z1 - z3 * fix_1_847759065;
  int64_t tmp3 = z1 + z2 * fix_0_765366865;
  z2 = d[0];
  z3 = d[4 * stride];
  int64_t tmp0 = (z2 + z3) * (1 << const_bits);
  int64_t tmp1 = (z2 - z3) * (1 << const_bits);
  int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  tmp0 = d[7 * stride];
  tmp1 = d[5 * stride];
  tmp2 = d[3 * stride];
  tmp3 = d[stride];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  int64_t z4 = tmp1 + tmp3;
  int64_t z5 = (z3 + z4) * fix_1_175875602;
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

  d[0] = descale(bits, tmp10 + tmp3);
  d[7 * stride] = descale(bits, tmp10 - tmp3);
  d[stride] = descale(bits, tmp11 + tmp2);
  d[6 * stride] = descale(bits, tmp11 - tmp2);
  d[2 * stride] = descale(bits, tmp12 + tmp1);
  d[5 * stride] = descale(bits, tmp12 - tmp1);
  d[3 * stride] = descale(bits, tmp13 + tmp0);
  d[4 * stride] = descale(bits, tmp13 - tmp0);
}

bool use_lanes = dct_lanes_available();

bool column_has_only_dc(const int64_t* column) {
  for (int32_t row = 1; row < 8; ++row)
    if (column[8 * row] != 0) return false;
  return true;
}

}  // namespace

void fdct_block(webcam_block& block) {
  if (use_lanes) {
    fdct_block_lanes(block);
    return;
  }
  int32_t work[64];
  for (uint32_t i = 0; i < 64; ++i) work[i] = block[i];
  for (int32_t row = 0; row < 8; ++row)
    forward_pass(work + 8 * row, 1, pass1_bits, const_bits - pass1_bits);
  for (int32_t column = 0; column < 8; ++column)
    forward_pass(work + column, 8, -pass1_bits, const_bits + pass1_bits);
  for (uint32_t i = 0; i < 64; ++i) block[i] = int16_t(work[i]);
}

void idct_block(webcam_block& block) {
  if (use_lanes && idct_block_lanes(block)) return;
  int64_t work[64];
  for (uint32_t i = 0; i < 64; ++i) work[i] = block[i];
  for (int32_t column = 0; column < 8; ++column) {
    int64_t* d = work + column;
    if (column_has_only_dc(d)) {
      int64_t dc = d[0] * (1 << pass1_bits);
      for (int32_t row = 0; row < 8; ++row) d[8 * row] = dc;
      continue;
    }
    inverse_pass(d, 8, const_bits - pass1_bits);
  }
  for (int32_t row = 0; row < 8; ++row) inverse_pass(work + 8 * row, 1, const_bits + pass1_bits + 3);
  for (uint32_t i = 0; i < 64; ++i) block[i] = int16_t(range_limit(work[i]));
}

#ifdef TAVRIN_TEST_HOOKS
bool use_dct_lanes(bool use) {
  bool was = use_lanes;
  use_lanes = use && dct_lanes_available();
  return was;
}
#endif

}  // namespace tavrin
