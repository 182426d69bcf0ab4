// webcam/dct_butterflies.h: the 1-D integer DCT passes, written once over
// the element type: a scalar (int32_t, int64_t) with values `stride` apart,
// or a vector of lanes (one lane per row or column) with stride 1. Always
// inlined, so the vector forms compile inside their target("avx2") callers.
#pragma once
#include <cstdint>
#include <type_traits>

#include "webcam/dct_factors.h"

namespace tavrin::dct_butterflies {

using namespace dct_factors;

// The even rotation: `plus` = (a + b) c1 + a c2, `minus` = (a + b) c1 - b c3.
template <class T>
[[gnu::always_inline]] inline void rotate_even(const T& a, const T& b, T& plus, T& minus) {
  T z1 = (a + b) * fix_0_541196100;
  plus = z1 + a * fix_0_765366865;
  minus = z1 - b * fix_1_847759065;
}

// The odd rotation, in place on the four odd terms.
template <class T>
[[gnu::always_inline]] inline void rotate_odd(T& t0, T& t1, T& t2, T& t3) {
  T z1 = t0 + t3, z2 = t1 + t2, z3 = t0 + t2, z4 = t1 + t3;
  T z5 = (z3 + z4) * fix_1_175875602;
  t0 *= fix_0_298631336;
  t1 *= fix_2_053119869;
  t2 *= fix_3_072711026;
  t3 *= fix_1_501321110;
  z1 *= -fix_0_899976223;
  z2 *= -fix_2_562915447;
  z3 = z3 * -fix_1_961570560 + z5;
  z4 = z4 * -fix_0_390180644 + z5;
  t0 += z1 + z3;
  t1 += z2 + z4;
  t2 += z2 + z3;
  t3 += z1 + z4;
}

// `v` as a T: a scalar as itself, a vector with v in every lane (which
// holds it: a lane of 16 bits takes no rounding term above 2).
template <class T>
[[gnu::always_inline]] inline void broadcast(int32_t v, T& out) {
  if constexpr (std::is_arithmetic_v<T>) {
    out = T(v);
  } else {
    out = T{};
    out += std::remove_reference_t<decltype(out[0])>(v);
  }
}

// The first steps of a forward transform of 8 values spaced `stride`
// apart: outputs 0 and 4, shifted by `dc_shift` (left when positive,
// descaled when negative), and the inputs of the two rotations.
template <class T>
[[gnu::always_inline]] inline void forward_sums(T* d, int32_t stride, int32_t dc_shift, T& tmp13,
                                                T& tmp12, T& tmp4, T& tmp5, T& tmp6, T& tmp7) {
  T tmp0 = d[0] + d[7 * stride];
  tmp7 = d[0] - d[7 * stride];
  T tmp1 = d[stride] + d[6 * stride];
  tmp6 = d[stride] - d[6 * stride];
  T tmp2 = d[2 * stride] + d[5 * stride];
  tmp5 = d[2 * stride] - d[5 * stride];
  T tmp3 = d[3 * stride] + d[4 * stride];
  tmp4 = d[3 * stride] - d[4 * stride];

  T tmp10 = tmp0 + tmp3, tmp11 = tmp1 + tmp2;
  tmp13 = tmp0 - tmp3;
  tmp12 = tmp1 - tmp2;
  if (dc_shift > 0) {
    d[0] = (tmp10 + tmp11) << dc_shift;
    d[4 * stride] = (tmp10 - tmp11) << dc_shift;
  } else {
    T dc_round;
    broadcast(int32_t(1) << (-dc_shift - 1), dc_round);
    d[0] = (tmp10 + tmp11 + dc_round) >> -dc_shift;
    d[4 * stride] = (tmp10 - tmp11 + dc_round) >> -dc_shift;
  }
}

// The last steps: the rotated values descaled by `ac_descale` into the
// other outputs.
template <class T>
[[gnu::always_inline]] inline void forward_outputs(T* d, int32_t stride, int32_t ac_descale,
                                                   const T& even2, const T& even6, const T& odd7,
                                                   const T& odd5, const T& odd3, const T& odd1) {
  const int32_t round = int32_t(1) << (ac_descale - 1);
  d[2 * stride] = (even2 + round) >> ac_descale;
  d[6 * stride] = (even6 + round) >> ac_descale;
  d[7 * stride] = (odd7 + round) >> ac_descale;
  d[5 * stride] = (odd5 + round) >> ac_descale;
  d[3 * stride] = (odd3 + round) >> ac_descale;
  d[stride] = (odd1 + round) >> ac_descale;
}

// One forward transform of 8 values spaced `stride` apart. The even outputs
// 0 and 4 are shifted by `dc_shift` (left when positive, descaled when
// negative), the others descaled by `ac_descale`. Descaling divides by a
// power of two, rounded to nearest. No helper returns a T: a 256-bit vector
// returned by value from a function compiled without AVX changes the ABI.
template <class T>
[[gnu::always_inline]] inline void forward_pass(T* d, int32_t stride, int32_t dc_shift,
                                                int32_t ac_descale) {
  T tmp13, tmp12, tmp4, tmp5, tmp6, tmp7;
  forward_sums(d, stride, dc_shift, tmp13, tmp12, tmp4, tmp5, tmp6, tmp7);
  T even2, even6;
  rotate_even(tmp13, tmp12, even2, even6);
  rotate_odd(tmp4, tmp5, tmp6, tmp7);
  forward_outputs(d, stride, ac_descale, even2, even6, tmp4, tmp5, tmp6, tmp7);
}

// One inverse transform of 8 values spaced `stride` apart, each output
// descaled by `bits`.
template <class T>
[[gnu::always_inline]] inline void inverse_pass(T* d, int32_t stride, int32_t bits) {
  T tmp2, tmp3;
  rotate_even(d[2 * stride], d[6 * stride], tmp3, tmp2);
  T tmp0 = (d[0] + d[4 * stride]) * (1 << const_bits);
  T tmp1 = (d[0] - d[4 * stride]) * (1 << const_bits);
  T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  T tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  tmp0 = d[7 * stride];
  tmp1 = d[5 * stride];
  tmp2 = d[3 * stride];
  tmp3 = d[stride];
  rotate_odd(tmp0, tmp1, tmp2, tmp3);

  const int32_t round = int32_t(1) << (bits - 1);
  d[0] = (tmp10 + tmp3 + round) >> bits;
  d[7 * stride] = (tmp10 - tmp3 + round) >> bits;
  d[stride] = (tmp11 + tmp2 + round) >> bits;
  d[6 * stride] = (tmp11 - tmp2 + round) >> bits;
  d[2 * stride] = (tmp12 + tmp1 + round) >> bits;
  d[5 * stride] = (tmp12 - tmp1 + round) >> bits;
  d[3 * stride] = (tmp13 + tmp0 + round) >> bits;
  d[4 * stride] = (tmp13 - tmp0 + round) >> bits;
}

}  // namespace tavrin::dct_butterflies
