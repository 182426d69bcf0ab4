// platform/vector_sse2.h: a few instructions of every x86-64 processor
// (SSE2, the baseline) that vector extensions do not reach or that
// compilers do not choose from the plain expression. Inline, for callers
// built for the baseline.
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstdint>

namespace tavrin::vector_sse2 {

using float_quad = float __attribute__((vector_size(16)));
using double_pair = double __attribute__((vector_size(16)));
using int_quad = int __attribute__((vector_size(16)));

// Bit i set where lane i has its sign bit set (all ones in a comparison
// result).
inline uint32_t sign_bits(const float_quad& v) { return uint32_t(_mm_movemask_ps(__m128(v))); }

// Lanes 0 and 1 of v as doubles (exact).
inline double_pair widen_low_pair(const float_quad& v) { return double_pair(_mm_cvtps_pd(__m128(v))); }

// Lanes 2 and 3 of v as doubles (exact).
inline double_pair widen_high_pair(const float_quad& v) {
  return double_pair(_mm_cvtps_pd(_mm_movehl_ps(__m128(v), __m128(v))));
}

// a < b ? a : b in each lane: b where either is a NaN.
inline double_pair min_or_second(const double_pair& a, const double_pair& b) {
  return double_pair(_mm_min_pd(__m128d(a), __m128d(b)));
}

// The four doubles of `low` then `high` truncated toward zero to int32;
// one beyond the int32 range or a NaN gives INT32_MIN.
inline int_quad truncate_pairs(const double_pair& low, const double_pair& high) {
  return int_quad(_mm_unpacklo_epi64(_mm_cvttpd_epi32(__m128d(low)), _mm_cvttpd_epi32(__m128d(high))));
}

// The largest of the four lanes taken in lane order, in every lane: a later
// lane replaces the one kept only when it is strictly larger, so a NaN is
// never taken after lane 0 and a NaN in lane 0 is kept.
inline float_quad in_order_max(const float_quad& v) {
  const __m128 lanes = __m128(v);
  __m128 largest = lanes;
  largest = _mm_max_ss(_mm_shuffle_ps(lanes, lanes, 1), largest);
  largest = _mm_max_ss(_mm_shuffle_ps(lanes, lanes, 2), largest);
  largest = _mm_max_ss(_mm_shuffle_ps(lanes, lanes, 3), largest);
  return float_quad(_mm_shuffle_ps(largest, largest, 0));
}

}  // namespace tavrin::vector_sse2

#endif
