// graphics/gl/improved_noise.h: the permutation and the sixteen gradients
// of improved noise, shared by the pixel program (its constant table is
// written from these) and by the CPU copy of the shading the tests use.
#pragma once
#include <cstdint>

#include "geometry/noise.h"

namespace tavrin {

// The permutation is the one of geometry/noise.
inline constexpr const uint8_t (&noise_permutation)[256] = noise_detail::permutation;
// Gradient h (0..15) of the entry whose value AND 15 is h.
extern const int8_t noise_gradients[16][3];

// Improved noise at (x, y, z) on the table repeated to 512 entries.
float improved_noise(float x, float y, float z);

}  // namespace tavrin
