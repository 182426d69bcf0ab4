// webcam/quantize_lanes.h: the quantisation of one row of 8 coefficients
// held in 32-bit lanes, shared by the vector quantiser and the vector DCT
// that quantises its results before storing them. Always inlined, so it
// compiles inside its target("avx2") callers; x86-64 only.
#pragma once
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)

namespace tavrin::quantize_lanes {

typedef int32_t ints8 __attribute__((vector_size(32)));
typedef float floats8 __attribute__((vector_size(32)));

// Each lane c (a 16-bit value) becomes (|c| + half) / (2 x half), truncated,
// with the sign of c; `reciprocal` holds 1 / (2 x half) in single precision.
//
// The quotient estimated with the reciprocal is within 2^-8 of the true one
// (x below 2^18, two roundings of relative size 2^-24), so its truncation is
// off by at most one, which the remainder then corrects exactly.
[[gnu::target("avx2"), gnu::always_inline]] inline void quantize_row(ints8& c,
                                                                    const float* reciprocal,
                                                                    const int32_t* half) {
  ints8 h;
  floats8 inverse;
  std::memcpy(&h, half, sizeof h);
  std::memcpy(&inverse, reciprocal, sizeof inverse);
  const ints8 d = h + h;
  ints8 negative = c < 0;
  ints8 rounded = ((c ^ negative) - negative) + h;  // |c| + d/2
  ints8 q = __builtin_convertvector(__builtin_convertvector(rounded, floats8) * inverse, ints8);
  ints8 remainder = rounded - q * d;
  q -= remainder >= d;  // a true comparison is -1
  q += remainder < 0;
  c = (q ^ negative) - negative;
}

}  // namespace tavrin::quantize_lanes

#endif
