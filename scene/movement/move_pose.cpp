/*
 * Converts places to packed poses and back; unpacking rebuilds the matrix from the received
 * quaternion, so both forms of the rotation agree.
 */
#include "scene/movement/move_pose.h"

namespace tavrin {

bool pack_move_record(const position_record& place, move_pose& out) {
  return pack_move_pose(local_of(place), heading_units(quat_to_heading(place.rotation)), out);
}

void convert_received_pose(const move_pose& in, position_record& out) {
  local_position local;
  unpack_move_pose(in, local, out.rotation);
  set_place(out, local);
  quat_to_mat3(out.rotation, out.matrix);
}

}  // namespace tavrin
