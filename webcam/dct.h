// webcam/dct.h: the accurate integer 8 x 8 DCTs of baseline JPEG (the
// Loeffler-Ligtenberg-Moschytz butterflies with 13 fraction bits and 2 extra
// bits between the passes). Integer only; blocks in natural order.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"

namespace tavrin {

// (x + 2^(n-1)) >> n, with an arithmetic shift.
inline int32_t descale(int32_t n, int32_t x) { return (x + (int32_t(1) << (n - 1))) >> n; }
inline int64_t descale(int32_t n, int64_t x) { return (x + (int64_t(1) << (n - 1))) >> n; }
// x + 128 clamped to 0..255.
inline int32_t range_limit(int64_t x) {
  x += 128;
  return x < 0 ? 0 : (x > 255 ? 255 : int32_t(x));
}

// Level-shifted samples (-128..127) in, 8 times the DCT coefficients out.
void fdct_block(webcam_block& block);
// Dequantised coefficients in, samples 0..255 out (range_limit applied).
void idct_block(webcam_block& block);
// idct_block on two distinct blocks (side by side in vectors where it can).
void idct_block_pair(webcam_block& first, webcam_block& second);

#ifdef TAVRIN_TEST_HOOKS
// Whether the DCTs may take their vector forms (where the processor has
// them); returns the previous setting.
bool use_dct_lanes(bool use);
#endif

}  // namespace tavrin
