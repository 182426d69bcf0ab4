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

typedef int16_t shorts16 __attribute__((vector_size(32)));
typedef uint16_t ushorts16 __attribute__((vector_size(32)));

// The same quotients for 16 coefficients in 16-bit lanes, by multiply-high
// with the factors of short_quotient_factors: (|c| + half) stays within 16
// unsigned bits for half at most 1020, and dropping its low 3 bits leaves
// the quotient by the divisor 8e unchanged.
[[gnu::target("avx2"), gnu::always_inline]] inline void quantize_short_row(shorts16& c,
                                                                          const ushorts16& h,
                                                                          const ushorts16& m,
                                                                          const ushorts16& s) {
  const ushorts16 negative = ushorts16(c < 0);
  ushorts16 rounded = ((ushorts16(c) ^ negative) - negative) + h;  // |c| + d/2
  rounded &= 0xFFF8;
  ushorts16 q = ushorts16(__builtin_ia32_pmulhuw256(shorts16(rounded), shorts16(m)));
  q = ushorts16(__builtin_ia32_pmulhuw256(shorts16(q), shorts16(s)));
  c = shorts16((q ^ negative) - negative);
}

// The same with the 16 halves, multipliers and scales read from memory.
[[gnu::target("avx2"), gnu::always_inline]] inline void quantize_short_row(
    shorts16& c, const uint16_t* half, const uint16_t* multiplier, const uint16_t* scale) {
  ushorts16 h, m, s;
  std::memcpy(&h, half, sizeof h);
  std::memcpy(&m, multiplier, sizeof m);
  std::memcpy(&s, scale, sizeof s);
  quantize_short_row(c, h, m, s);
}

}  // namespace tavrin::quantize_lanes

#endif
