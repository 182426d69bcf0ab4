/*
 * Holds the avatar inside script-made boxes after its move, or reports that it has left one. A box
 * test fetches the object's pose, brings the place into that object's frame and compares it with
 * the box there. The checks work on one shared place, so a correction made for one blocking is
 * what the remaining entries are tested against.
 */
#include "scene/movement/blockings.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "protocol/jobs_avatars.h"
#include "scene/movement/part_transforms.h"

namespace tavrin {

namespace {

constexpr double fixed_per_metre = 256000.0;

// A 24-bit horizontal difference of two 24.8 values, taken the short way
// round the world.
int32_t wrapped_difference(uint32_t a, uint32_t b) { return int32_t((a - b) << 8) >> 8; }

}  // namespace

bool place_in_object_frame(const position_record& place, uint32_t object_id, float out[3]) {
  uint32_t object_position[3];
  uint64_t packed = 0;
  if (object_world_pose(object_id, object_position, packed) != 0) return false;
  uint32_t own[3];
  local_position local = local_of(place);
  if (!wrap_world_position_from_origin(local)) return false;
  encode_world_position(local, own);
  // The fixed-point triple has height third while vec3 has it as y, hence the swap of indices 1
  // and 2, undone in the output. Only the horizontal axes wrap: 0x000010 against 0xFFFFF0 gives
  // 32, or 0.125 mm.
  const vec3 relative{float(wrapped_difference(own[0], object_position[0])) / 256.0f,
                      float(int32_t(own[2] - object_position[2])) / 256.0f,
                      float(wrapped_difference(own[1], object_position[1])) / 256.0f};
  quat rotation, inverse;
  unpack_rotation(packed, rotation);
  quat_conjugate(rotation, inverse);
  mat3 turn;
  quat_to_mat3(inverse, turn);
  vec3 turned;
  vec3_mul_mat3(relative, turn, turned);
  out[0] = turned.x * 0.001f;
  out[1] = turned.z * 0.001f;
  out[2] = turned.y * 0.001f;
  return true;
}

bool inside_blocking(const position_record& place, const blocking_entry& blocking) {
  float relative[3];
  if (!place_in_object_frame(place, blocking.object_id, relative)) return false;
  for (int i = 0; i < 3; ++i)
    if (!(relative[i] >= blocking.box_min[i] && relative[i] <= blocking.box_max[i])) return false;
  return true;
}

void move_into_blocking(position_record& place, const blocking_entry& blocking) {
  uint32_t position[3];
  uint64_t packed = 0;
  if (object_world_pose(blocking.object_id, position, packed) != 0) return;
  uint32_t centre[3];
  for (int i = 0; i < 3; ++i) {
    const double middle = (double(blocking.box_min[i]) + blocking.box_max[i]) * 0.5;
    // A negative middle becomes a signed integer first, and the unsigned addition then wraps into
    // a subtraction. A box from 1 to 4 m adds 2.5 x 256000 = 640000.
    centre[i] = position[i] + uint32_t(int64_t(middle * fixed_per_metre));
  }
  local_position local;
  fixed24_8_to_vec3(centre, local);
  set_place(place, local);
}

void send_cancel_blocking(uint32_t object_id) {
  uint8_t job[request_cancel_blocking::size] = {};
  put_u32le(job, request_cancel_blocking::code);
  put_u32le(job + request_cancel_blocking::object_id, object_id);
  put_movement_job(2, job, sizeof job);
}

void apply_blockings(own_movement_state& state, const position_record& saved) {
  const own_movement_hooks& hooks = movement_hooks();
  if (!hooks.copy_blockings) return;
  blocking_entry blockings[blocking_copy_limit];
  const uint32_t count = std::min(hooks.copy_blockings(blockings, blocking_copy_limit), blocking_copy_limit);
  for (uint32_t i = count; i-- > 0;) {
    const blocking_entry& blocking = blockings[i];
    uint32_t position[3];
    uint64_t packed = 0;
    // A blocking whose object is not loaded yet is left for a later frame.
    if (object_world_pose(blocking.object_id, position, packed) != 0) continue;
    if (inside_blocking(state.place, blocking)) continue;
    if (blocking.options & blocking_keeps_inside) {
      // Going back to the place before the move leaves the avatar near the side it tried to cross;
      // the centre serves when that place was outside too, as with a box newly imposed elsewhere.
      if (inside_blocking(saved, blocking))
        state.place = saved;
      else
        move_into_blocking(state.place, blocking);
      if (hooks.stand_up) hooks.stand_up();
    } else if (blocking.options != 0) {
      // An entry with options 0 takes neither branch, so clearing them keeps the job from going
      // out again next frame.
      if (hooks.clear_blocking_options) hooks.clear_blocking_options(blocking.object_id);
      send_cancel_blocking(blocking.object_id);
    }
  }
}

}  // namespace tavrin
