#include "scene/movement/move_pose.h"

#include <cmath>

namespace tavrin {

bool pack_move_record(const position_record& place, move_pose& out) {
  out = move_pose{};
  local_position local = local_of(place);
  if (!wrap_world_position_from_origin(local)) return false;
  encode_world_position(local, out.world.data());
  out.heading = heading_units(quat_to_heading(place.rotation));
  return true;
}

void convert_received_pose(const move_pose& in, position_record& out) {
  local_position local;
  fixed24_8_to_vec3(in.world.data(), local);
  set_place(out, local);
  quat_from_heading(double(in.heading) * radians_per_heading_unit, out.rotation);
  quat_to_mat3(out.rotation, out.matrix);
}

}  // namespace tavrin
