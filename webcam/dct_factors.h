// webcam/dct_factors.h: the fixed-point factors and scalings shared by the
// scalar and vector forms of the integer DCTs.
#pragma once
#include <cstdint>

namespace tavrin::dct_factors {

inline constexpr int32_t const_bits = 13;
inline constexpr int32_t pass1_bits = 2;

// 8192 times the rotation factors, rounded.
inline constexpr int32_t fix_0_298631336 = 2446;
inline constexpr int32_t fix_0_390180644 = 3196;
inline constexpr int32_t fix_0_541196100 = 4433;
inline constexpr int32_t fix_0_765366865 = 6270;
inline constexpr int32_t fix_0_899976223 = 7373;
inline constexpr int32_t fix_1_175875602 = 9633;
inline constexpr int32_t fix_1_501321110 = 12299;
inline constexpr int32_t fix_1_847759065 = 15137;
inline constexpr int32_t fix_1_961570560 = 16069;
inline constexpr int32_t fix_2_053119869 = 16819;
inline constexpr int32_t fix_2_562915447 = 20995;
inline constexpr int32_t fix_3_072711026 = 25172;

}  // namespace tavrin::dct_factors
