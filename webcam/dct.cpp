// webcam/dct.cpp: forward and inverse integer DCT.
#include "webcam/dct.h"

#include <cstring>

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

// True when every coefficient but the DC term is zero.
bool block_has_only_dc(const webcam_block& block) {
  typedef int16_t shorts8 __attribute__((vector_size(16)));
  shorts8 any = {};
  for (uint32_t row = 0; row < 8; ++row) {
    shorts8 values;
    std::memcpy(&values, block.data() + 8 * row, sizeof values);
    // The mask clears the DC lane of the first row; all other coefficients are ORed together, so a
    // single nonzero one shows in the halves below.
    any |= row == 0 ? values & shorts8{0, -1, -1, -1, -1, -1, -1, -1} : values;
  }
  uint64_t halves[2];
  std::memcpy(halves, &any, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

}  // namespace

void fdct_block(webcam_block& block) {
  if (use_lanes) {
    fdct_block_lanes(block);
    return;
  }
  int32_t work[64];
  for (uint32_t i = 0; i < 64; ++i) work[i] = block[i];
  // Rows leave their results 4 times too large for precision, and the column pass takes that out
  // again. A flat block of 10 gives 80 << 2 = 320 in each row's first value, then (8 * 320 + 2) >>
  // 2 = 640 as DC.
  for (int32_t row = 0; row < 8; ++row)
    forward_pass(work + 8 * row, 1, pass1_bits, const_bits - pass1_bits);
  for (int32_t column = 0; column < 8; ++column)
    forward_pass(work + column, 8, -pass1_bits, const_bits + pass1_bits);
  for (uint32_t i = 0; i < 64; ++i) block[i] = int16_t(work[i]);
}

void idct_block(webcam_block& block) {
  if (use_lanes && idct_block_lanes(block)) return;  // which has the shortcut below too
  // Only the DC term: every column pass gives DC << 2 (or 0), and every row
  // pass then descales DC << 2 << 13 by 18, which is (DC + 4) >> 3.
  if (block_has_only_dc(block)) {
    // For example, DC 20 gives (20 + 4) >> 3 = 3, and range_limit adds 128, so all samples become
    // 131.
    block.fill(int16_t(range_limit((int32_t(block[0]) + 4) >> 3)));
    return;
  }
  // Wide values leave room for large coefficients: two of 32767 added and scaled by 13 bits
  // already come near 2^29, before the row pass scales again.
  int64_t work[64];
  for (uint32_t i = 0; i < 64; ++i) work[i] = block[i];
  for (int32_t column = 0; column < 8; ++column) {
    int64_t* d = work + column;
    // Gives what the full pass would: with the other terms zero, DC << 13 descaled by 11 is DC * 4
    // in every row.
    if (column_has_only_dc(d)) {
      int64_t dc = d[0] * (1 << pass1_bits);
      for (int32_t row = 0; row < 8; ++row) d[8 * row] = dc;
      continue;
    }
    inverse_pass(d, 8, const_bits - pass1_bits);
  }
  // The extra 3 bits divide by 8, the scale that the two passes add together.
  for (int32_t row = 0; row < 8; ++row) inverse_pass(work + 8 * row, 1, const_bits + pass1_bits + 3);
  for (uint32_t i = 0; i < 64; ++i) block[i] = int16_t(range_limit(work[i]));
}

void idct_block_pair(webcam_block& first, webcam_block& second) {
  // When the vector form declines, both blocks are read again here, so they must still hold their
  // coefficients.
  if (use_lanes && idct_block_pair_lanes(first, second)) return;
  idct_block(first);
  idct_block(second);
}

#ifdef TAVRIN_TEST_HOOKS
bool use_dct_lanes(bool use) {
  bool was = use_lanes;
  // Asking for vectors has no effect where the processor lacks them, so the returned setting can
  // be passed back to restore it.
  use_lanes = use && dct_lanes_available();
  return was;
}
#endif

}  // namespace tavrin
