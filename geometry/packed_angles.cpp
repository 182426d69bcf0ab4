/*
 * Packs a rotation as three wrapping 16-bit angles and rebuilds it; both directions share one
 * scale and the byte order heading, pitch, roll.
 */
#include "geometry/packed_angles.h"

#include <cmath>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

constexpr double steps_per_radian = 32768.0 / M_PI;

uint16_t pack_angle(double angle) {
  if (!std::isfinite(angle)) return 0;
  long steps = std::lround(angle * steps_per_radian);
  // The mask keeps the angle modulo a full turn: pi gives 32768, which reads back as -pi, and
  // -pi/2 is stored as 49152.
  return uint16_t(uint32_t(steps) & 0xFFFFu);
}

double unpack_angle(const uint8_t* at) { return double(get_i16le(at)) / steps_per_radian; }

}  // namespace

void angles_from_direction(const quat& q, uint8_t out[packed_angles_size]) {
  double heading = 0, pitch = 0, roll = 0;
  quat_to_angles(q, heading, pitch, roll);
  put_u16le(out, pack_angle(heading));
  put_u16le(out + 2, pack_angle(pitch));
  put_u16le(out + 4, pack_angle(roll));
}

void packed_angles_to_quat(const uint8_t in[packed_angles_size], quat& out) {
  quat_from_angles(unpack_angle(in), unpack_angle(in + 2), unpack_angle(in + 4), out);
}

}  // namespace tavrin
