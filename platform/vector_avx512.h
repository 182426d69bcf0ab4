// platform/vector_avx512.h: a few instructions of x86-64 processors with
// 512-bit vectors (AVX-512F) that vector extensions do not reach, for code
// built for them (functions marked TAVRIN_AVX512, called only where the
// processor has them).
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#define TAVRIN_AVX512 __attribute__((target("avx512f")))

namespace tavrin::vector_avx512 {

using double_octet = double __attribute__((vector_size(64)));
using float_octet = float __attribute__((vector_size(32)));

// a x b + c in each lane, rounded once.
TAVRIN_AVX512 inline double_octet multiply_add(const double_octet& a, const double_octet& b,
                                               const double_octet& c) {
  return double_octet(_mm512_fmadd_pd(__m512d(a), __m512d(b), __m512d(c)));
}

// The four floats at f twice over, by one broadcasting load (no shuffle).
TAVRIN_AVX512 inline float_octet load_four_twice(const float* f) {
  return float_octet(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(f)));
}

}  // namespace tavrin::vector_avx512

#endif
