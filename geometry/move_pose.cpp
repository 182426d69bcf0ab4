/*
 * Converts between a local position with its heading and the packed record form, with packing
 * refusing any place that the wrap rejects.
 */
#include "geometry/move_pose.h"

#include <cmath>

namespace tavrin {

int16_t rounded_heading_units(const quat& rotation) {
  double heading = 2.0 * std::atan2(double(rotation.y), double(rotation.w));
  if (!std::isfinite(heading)) return 0;
  if (heading < 0) heading += 2.0 * M_PI;
  // Three quarters of a turn rounds to 49152 and wraps to -16384; a heading that rounds up to
  // 65536 masks to 0.
  return int16_t(uint16_t(uint32_t(std::lround(heading * heading_units_per_radian)) & 0xFFFF));
}

bool pack_move_pose(const local_position& place, int16_t heading, move_pose& out) {
  out = move_pose{};
  local_position wrapped = place;
  if (!wrap_world_position_from_origin(wrapped)) return false;
  encode_world_position(wrapped, out.world.data());
  out.heading = heading;
  return true;
}

void unpack_move_pose(const move_pose& in, local_position& place, quat& rotation) {
  fixed24_8_to_vec3(in.world.data(), place);
  quat_from_heading(double(in.heading) * radians_per_heading_unit, rotation);
}

}  // namespace tavrin
