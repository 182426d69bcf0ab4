// platform/vector_avx2.h: a few instructions of x86-64 processors with AVX2
// and FMA that vector extensions do not reach, for code built for them (functions marked
// TAVRIN_AVX2 or TAVRIN_AVX2_FMA, called only where the processor has them).
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#define TAVRIN_AVX2 __attribute__((target("avx2")))
#define TAVRIN_AVX2_FMA __attribute__((target("avx2,fma")))

namespace tavrin::vector_avx2 {

using double_quad = double __attribute__((vector_size(32)));
using int_quad = int __attribute__((vector_size(16)));

// a x b + c in each lane, rounded once.
TAVRIN_AVX2_FMA inline double_quad multiply_add(const double_quad& a, const double_quad& b,
                                                const double_quad& c) {
  return double_quad(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c)));
}

// a x b + c in the even lanes and a x b - c in the odd lanes, each rounded
// once.
TAVRIN_AVX2_FMA inline double_quad multiply_add_even_subtract_odd(const double_quad& a, const double_quad& b,
                                                                  const double_quad& c) {
  return double_quad(_mm256_fmsubadd_pd(__m256d(a), __m256d(b), __m256d(c)));
}

// (d[0], d[0], d[2], d[2]) by one duplicating load, which needs no shuffle.
TAVRIN_AVX2 inline double_quad load_even_lanes_twice(const double* d) {
  return double_quad(_mm256_movedup_pd(_mm256_loadu_pd(d)));
}

// True when every lane of the comparison result `mask` is set (all ones).
TAVRIN_AVX2 inline bool all_lanes_set(const int_quad& mask) {
  return _mm_movemask_ps(_mm_castsi128_ps(__m128i(mask))) == 0xf;
}

}  // namespace tavrin::vector_avx2

#endif
