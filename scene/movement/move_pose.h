// scene/movement/move_pose.h: a position record as the 14-byte move_pose of
// the move records (scene/avatar_move_record.h), and a pose received from
// the server as a position record; both through geometry/move_pose.h.
//
//   pack_move_record       the record's 24.8 world position and its heading
//                          (quat_to_heading x 65536 / 2 pi, truncated to
//                          i16); false, with a zero pose, for a place that
//                          is not finite
//   convert_received_pose  heading = i16 x 2 pi / 65536, the pure heading
//                          quaternion and its matrix, the position from the
//                          low 24 bits / 256 of each word, the area bytes
//                          and the signed level from the top bytes
//
// Pure functions: any thread.
#pragma once
#include "scene/avatar_move_record.h"
#include "scene/movement/position_record.h"

namespace tavrin {

bool pack_move_record(const position_record& place, move_pose& out);
void convert_received_pose(const move_pose& in, position_record& out);

}  // namespace tavrin
