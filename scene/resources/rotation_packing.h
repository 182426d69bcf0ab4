// scene/resources/rotation_packing.h: the 32-bit packed rotation of built
// animations, and the six-byte value widened for the animation player and
// the script machine.
//
// Packed rotation: bits 0-1 name the component left out, the one of largest
// magnitude (0 w, 1 x, 2 y, 3 z; ties go to x, then y, z, w); bits 2-11,
// 12-21 and 22-31 hold the other three, in the order x, y, z, w, as 10-bit
// fields (magnitude in bits 0-8, bit 9 when the sign differs from the left
// out component's). The left out component is rebuilt as positive.
//
// Pure functions: any thread.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

// 511.5 / sqrt(1/2): the largest possible field magnitude maps to 511.
constexpr double rotation32_field_scale = 723.3702371538382;

uint32_t pack_rotation32_field(bool sign_flip, float component);
uint32_t pack_rotation32(const quat& q);

// Six bytes {24-bit coordinate, byte, u16} as seven: the coordinate widened
// to a 24.8 fixed-point i32 (low byte 0), then the byte and the u16 as given.
void unpack_six_byte_value(const uint8_t in[6], uint8_t out[7]);

}  // namespace tavrin
