/*
 * Carries out a pending teleport in one call: takes the request, checks it, writes the target over
 * the state's place and then resets what belonged to the old one. The take consumes the request,
 * so a refused one is not tried again. The state stays untouched until the checks have passed.
 */
#include "scene/movement/teleport.h"

#include <cmath>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_appearance.h"
#include "scene/movement/height_limits.h"

namespace tavrin {

namespace {

bool teleport_allowed(const own_movement_state& state, const movement_restrictions& limits) {
  if (limits.blocking_options & option_no_teleport) return false;
  // force_teleport overrides being carried and the worn option, but not the blocking option tested
  // above.
  return state.force_teleport || (!state.carried && !(limits.worn_options & option_no_teleport));
}

bool zero_rotation(const quat& q) { return q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0; }

void send_stop_animations_after_teleport() {
  uint8_t job[request_stop_all_animations_after_teleport::size] = {};
  put_u32le(job, request_stop_all_animations_after_teleport::code);
  put_movement_job(6, job, sizeof job);
}

}  // namespace

bool carry_out_teleport(own_movement_state& state, const movement_restrictions& limits) {
  position_record target;
  if (!take_own_teleport(target)) return false;
  if (!teleport_allowed(state, limits)) return false;
  vec3 unused;
  if (!wrap_place(target, unused)) {
    write_trace("warning: teleport to a place that is not a number : dropped\n");
    return false;
  }
  // An all-zero quaternion has no length to normalise and counts as no heading given: the avatar
  // keeps its rotation and its animation bits.
  if (zero_rotation(target.rotation)) {
    target.rotation = state.place.rotation;
    target.matrix = state.place.matrix;
  } else {
    quat_normalize(target.rotation);
    quat_to_mat3(target.rotation, target.matrix);
    state.animation_bits = 0;
  }
  state.place = target;
  const own_movement_hooks& hooks = movement_hooks();
  if (hooks.teleported_to) hooks.teleported_to(target.area_x, target.area_y);
  if (hooks.stand_up) hooks.stand_up();
  // A kept anchor would let follow_platform pull the avatar back to the old platform.
  state.anchor.anchored = false;
  state.velocity = {};
  if (hooks.set_camera_reanchor) hooks.set_camera_reanchor(1);
  if (own_session_passive() && hooks.camera_return_to_own) hooks.camera_return_to_own();
  state.view_refresh = false;
  send_stop_animations_after_teleport();
  return true;
}

}  // namespace tavrin
