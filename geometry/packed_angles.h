// geometry/packed_angles.h: the 6-byte packed orientation that seat records
// and avatar move records carry.
//
// angles_from_direction writes the heading, pitch and roll of the rotation
// (quat_to_angles: q = Ry(heading) Rx(pitch) Rz(roll)) as three i16,
// little-endian, each angle a in -pi..pi stored as round(a x 32768 / pi)
// modulo 2^16 (pi and -pi meet at -32768). One step is pi / 32768 radians.
// packed_angles_to_quat reads them back.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

constexpr uint32_t packed_angles_size = 6;

void angles_from_direction(const quat& q, uint8_t out[packed_angles_size]);
void packed_angles_to_quat(const uint8_t in[packed_angles_size], quat& out);

}  // namespace tavrin
