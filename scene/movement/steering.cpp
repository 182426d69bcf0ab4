/*
 * Turns a frame's input into a velocity change and bounds the resulting velocity. steer_own_avatar
 * turns the avatar first, so the change it returns follows the new heading, and it sets the flags
 * the other steps read: gravity chooses between falling and damping, airborne chooses the speed
 * cap. The caller adds the change to the velocity, and limit_own_speed has to come after that
 * addition to bound it.
 */
#include "scene/movement/steering.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

void keep_heading_only(quat& rotation) {
  const float y = rotation.y, w = rotation.w;
  const float length_squared = y * y + w * w;
  // The negated test also catches NaN. A half turn about x, (1, 0, 0, 0), has no y or w part and
  // becomes the identity instead of a division by zero.
  if (!(length_squared >= 0.0001f)) {
    rotation = {0, 0, 0, 1};
    return;
  }
  const float scale = 1.0f / std::sqrt(length_squared);
  rotation = {0, y * scale, 0, w * scale};
}

void turn_about_vertical(position_record& place, float radians) {
  quat turn;
  quat_from_heading(radians, turn);
  quat turned;
  quat_mul(turn, place.rotation, turned);
  keep_heading_only(turned);
  place.rotation = turned;
  quat_to_mat3(place.rotation, place.matrix);
}

static void align_heading_with_camera(own_movement_state& state) {
  const own_movement_hooks& hooks = movement_hooks();
  const float offset = hooks.take_camera_heading_offset ? hooks.take_camera_heading_offset() : 0.0f;
  if (offset != 0.0f) {
    quat_from_heading(quat_to_heading(state.place.rotation) + double(offset), state.place.rotation);
    // The matrix must follow at once, because steer_own_avatar carries the key movement through it
    // later in the same call.
    quat_to_mat3(state.place.rotation, state.place.matrix);
  }
  if (hooks.clear_stand_up_reanchor) hooks.clear_stand_up_reanchor();
}

static bool options_forbid(const movement_restrictions& limits, uint32_t bit) {
  return ((limits.blocking_options | limits.worn_options) & bit) != 0;
}

vec3 steer_own_avatar(own_movement_state& state, const movement_input& input,
                      const movement_restrictions& limits, float dt) {
  if (input.align_heading) align_heading_with_camera(state);
  if (input.turn != 0) turn_about_vertical(state.place, float(input.turn) * dt * turn_rate);
  if (input.mouse_turn != 0)
    turn_about_vertical(state.place, float(input.mouse_turn) * float(input.mouse_sensitivity) * mouse_turn_unit);

  // Running doubles the forward key but not strafing: with dt = 0.02, forward = 1 adds 6000 mm/s
  // walking and 12000 running, before limit_own_speed cuts it down.
  float forward = float(input.run ? input.forward * 2 : input.forward);
  float up = float(input.vertical);
  float lift = 0;
  // Cleared before the branches, so a forbidden climb starts no flight and can still reach the
  // land or jump test. Descending is unaffected.
  if (options_forbid(limits, option_no_upward_flight) && up > 0) up = 0;
  if (up > 0) {
    state.airborne = true;
    state.gravity = false;
    state.jumping = false;
    state.flown_once = true;
  } else if (input.land) {
    state.gravity = true;
  } else if (input.jump && !state.jumping && !state.airborne && state.gravity &&
             !options_forbid(limits, option_no_jump)) {
    // Needing gravity and neither flag set keeps a jump from being repeated in the air. The lift
    // is a single velocity step, so unlike the keys it is not scaled by dt.
    state.jumping = true;
    lift = jump_lift;
    up = 0;
  }
  const vec3 local{float(input.strafe) * dt * walk_acceleration, up * dt * lift_acceleration + lift,
                   forward * dt * walk_acceleration};
  vec3 change;
  vec3_mul_mat3(local, state.place.matrix, change);
  return change;
}

// Gravity goes into the pending change, while damping acts on the velocity itself, by a tenth per
// call whatever dt is: 1000, 900, 810.
void apply_gravity_or_damping(own_movement_state& state, vec3& change, float dt) {
  if (state.gravity)
    change.y -= gravity_mm_s2 * dt;
  else
    vec3_scale(state.velocity, flight_damping, state.velocity);
}

void limit_own_speed(own_movement_state& state, const movement_input& input,
                     const movement_restrictions& limits, bool carried_motion) {
  vec3& v = state.velocity;
  const float speed = vec3_length(v);
  if (speed > top_speed) vec3_scale(v, top_speed / speed, v);
  const float horizontal = std::sqrt(v.x * v.x + v.z * v.z);
  // Very slow or NaN horizontal speeds leave here, before the divisions by it below.
  if (!(horizontal >= 10.0f)) return;
  float cap;
  if (state.carried && state.contact_kind != no_contact && state.contact_kind > 0 && carried_motion) {
    cap = flight_speed_cap;
  } else {
    cap = state.airborne ? flight_speed_cap : input.run ? run_speed_cap : walk_speed_cap;
    // The worn limit is in metres per second and can only lower the cap: 1.5 gives 1500 instead of
    // 3200. The carried case above ignores it.
    if (limits.worn_options & option_walking_speed) cap = std::min(cap, limits.walking_speed * 1000.0f);
  }
  if (horizontal > cap) {
    v.x *= cap / horizontal;
    v.z *= cap / horizontal;
  }
}

}  // namespace tavrin
