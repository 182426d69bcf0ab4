// webcam/dct.cpp: forward and inverse integer DCT.
#include "webcam/dct.h"

#include "webcam/dct_butterflies.h"
#include "webcam/dct_factors.h"
#include "webcam/dct_lanes.h"

namespace tavrin {

namespace {

using namespace dct_factors;

using dct_butterflies::forward_pass;
using dct_butterflies::inverse_pass;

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
