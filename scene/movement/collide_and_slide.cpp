/*
 * Carries the avatar through one frame as a chain of straight sweeps, with start, target, velocity
 * and remaining time handed from step to step. A step first has the move checked, then searches
 * the overlap pairs for the earliest contact; without one the current target stands. Otherwise the
 * avatar advances to the contact, loses speed to friction and gets a new target along the plane.
 * Sweeps and contact normals are in unit space, velocities and places in millimetres, so values
 * are converted between the two. The overlap pairs must already be up to date.
 */
#include "scene/movement/collide_and_slide.h"

#include <cmath>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "scene/collision/collision_world.h"
#include "scene/collision/overlap_pairs.h"
#include "scene/movement/ellipsoid_sweep.h"
#include "scene/movement/height_limits.h"
#include "scene/movement/materials.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/object_contacts.h"
#include "scene/movement/steering.h"

namespace tavrin {

namespace {

constexpr uint32_t self_exclusion = 0xFFFFFFFF;
constexpr float fall_probe_mm = 20.0f;
constexpr float stop_speed_per_s = 19620.0f;

// The contact kept so far. While found is false, time holds the remaining seconds, so it can serve
// as the sweep limit from the start.
struct best_contact {
  bool found = false;
  bool avatar = false;
  uint16_t session = 0;
  uint16_t index = 0, area = 0;
  float time = 0;
  vec3 normal;  // unit space
  vec3 point;   // mm, own area frame
  uint8_t material = 0;
  int32_t mesh_part = 0;
};

vec3 scene_normal(const vec3& unit_normal) {
  // A plane normal scales inversely to its points, so going back to millimetres divides by the
  // radii once more instead of multiplying. The unit-space normal (0.6, 0.8, 0) becomes about
  // (0.91, 0.41, 0).
  vec3 n = to_unit_space(unit_normal);
  vec3_normalize(n);
  return n;
}

vec3 plus_scaled(const vec3& a, const vec3& b, float s) { return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s}; }

void test_avatar(const own_movement_state& state, uint16_t session, best_contact& best) {
  const own_movement_hooks& hooks = movement_hooks();
  if (!hooks.avatar_place) return;
  position_record other;
  uint32_t object_id = 0;
  if (!hooks.avatar_place(session, other, object_id)) return;
  if (object_id == self_exclusion) return;
  const uint8_t other_area[2] = {other.area_x, other.area_y};
  const uint8_t own_area[2] = {state.place.area_x, state.place.area_y};
  vec3 shift, relative;
  byte_deltas_to_vec3(other_area, own_area, other.area_z, state.place.area_z, shift);
  vec3_add(other.position, shift, relative);
  sweep_hit hit;
  if (!sweep_sphere_pair(to_unit_space(state.place.position), to_unit_space(state.velocity), best.time,
                         to_unit_space(relative), hit))
    return;
  if (best.found && !(hit.time < best.time)) return;
  best = {true, true, session, 0, 0, hit.time, hit.normal, from_unit_space(hit.point), 0, 0};
}

// One pass over the pairs of the own avatar.
best_contact search_pairs(own_movement_state& state, float remaining, float& min_time, bool second_pass) {
  best_contact best;
  best.time = remaining;
  const uint32_t own_key = avatar_collider_key(own_session_number());
  overlap_pair_store& store = overlap_pairs();
  const int32_t count = store.pair_count();
  for (int32_t i = 0; i < count; ++i) {
    const overlap_pair& pair = store.pairs()[i];
    if (pair.a != own_key && pair.b != own_key) continue;
    const uint32_t other = pair.a == own_key ? pair.b : pair.a;
    const uint16_t low = uint16_t(other & 0xFFFF), high = uint16_t(other >> 16);
    if (low == avatar_owner) {
      test_avatar(state, high, best);
      continue;
    }
    // While falling, the sweep reaches at least 20 mm down even if the frame ends sooner: at 500
    // mm/s min_time is 0.04 s, though a frame may leave only 0.016 s. A contact in that extra
    // stretch can anchor the avatar but cannot become the best one.
    float time = std::fmax(best.time, min_time);
    const object_contact found = sweep_object_slot(state.place, state.velocity, high, low, second_pass, time);
    if (!found.found) continue;
    const bool best_is_passing_at_zero = best.found && best.time == 0 && best.material == passing_material;
    const bool smaller = !best.found ? found.time < best.time || found.time == 0 : found.time < best.time;
    const bool passing_at_zero = found.time == 0 && found.material == passing_material;
    // A passing contact at time 0 displaces even a solid one at time 0 and then stays, so the
    // caller sees its material and runs the second pass.
    if ((smaller || passing_at_zero) && !best_is_passing_at_zero)
      best = {true, false, 0, low, high, found.time, found.normal, found.point, found.material, found.mesh_part};
    if (state.velocity.y < 0 && found.normal.y > upward_normal && found.time < min_time &&
        found.material != passing_material) {
      // Shrinking the caller's min_time leaves the anchor on the soonest standing contact,
      // whatever the pair order.
      min_time = found.time;
      state.anchor.anchored = true;
      state.anchor.area = high;
      state.anchor.index = low;
      state.anchor.mesh_part = found.mesh_part;
      state.anchor.countdown = 10;
    }
  }
  return best;
}

bool refused_move(own_movement_state& state, float remaining) {
  vec3 displacement;
  vec3_scale(state.velocity, remaining, displacement);
  if (state.velocity.y < 0 && displacement.y < -fall_probe_mm) displacement.y = -fall_probe_mm;
  const int32_t answer = check_own_move(state.place, displacement);
  if (answer == 0) return false;
  state.velocity = {};
  const bool origin_above = state.place.area_x == 0 && state.place.area_y == 0 && state.place.area_z >= 1;
  const own_movement_hooks& hooks = movement_hooks();
  // Other refusals only stop the avatar. The matrix is rebuilt because the hook may have changed
  // the rotation along with the position.
  if (answer == -3 && !origin_above && hooks.default_place) {
    hooks.default_place(state.place);
    quat_to_mat3(state.place.rotation, state.place.matrix);
  }
  return true;
}

// Friction at the contact; true when the avatar comes to rest there.
bool apply_friction(own_movement_state& state, const best_contact& best, float dt) {
  const vec3 n = scene_normal(best.normal);
  const float mu = material_friction(best.material);
  const float along = vec3_dot_f32(n, state.velocity);
  vec3 normal_part, tangential;
  vec3_scale(n, along, normal_part);
  vec3_sub(state.velocity, normal_part, tangential);
  const float normal_speed = vec3_length(normal_part);
  // Sliding faster than the grip takes away 0.8 mu of the tangential speed; slower sliding loses
  // all of it. With mu 0.5 and a normal speed of 1000, a tangential 800 exceeds 500 and drops to
  // 480.
  if (vec3_length(tangential) > normal_speed * mu) {
    vec3_scale(tangential, mu * 0.8f, tangential);
    vec3_sub(state.velocity, tangential, state.velocity);
    return false;
  }
  vec3_sub(state.velocity, tangential, state.velocity);
  // Rest needs a slow impact (at most 392.4 mm/s for a 0.02 s frame), an upward face and less than
  // 1 mm left to travel to the contact.
  return normal_speed <= stop_speed_per_s * dt && best.normal.y > upward_normal &&
         vec3_length(state.velocity) * best.time < 1.0f;
}

// The rest of the motion turned along the contact plane.
vec3 slide_target(own_movement_state& state, const vec3& start, const best_contact& best, float remaining) {
  vec3 target_unit = to_unit_space(plus_scaled(start, state.velocity, remaining));
  vec3 offset;
  vec3_sub(target_unit, to_unit_space(best.point), offset);
  const float distance = vec3_dot_f32(offset, best.normal);
  // Moves the target out along the normal until it is 1.0001 radii from the contact plane: a
  // distance of 0.6 adds 0.4001. The small surplus keeps the sphere from resting exactly on the
  // plane.
  target_unit = plus_scaled(target_unit, best.normal, 1.0001f - distance);
  const vec3 target = from_unit_space(target_unit);
  vec3 direction;
  vec3_sub(target, start, direction);
  if (vec3_length(direction) < 0.00001f) {
    state.velocity = {};
  } else {
    vec3_normalize(direction);
    vec3_scale(direction, vec3_dot_f32(state.velocity, direction), state.velocity);
  }
  return target;
}

}  // namespace

void send_push_avatar(uint16_t session, const vec3& push) {
  uint8_t job[request_push_avatar::size] = {};
  put_u32le(job, request_push_avatar::code);
  // The target field gets only the low ten bits, so session 0x0405 goes out as 5.
  put_u16le(job + request_push_avatar::target, uint16_t(session & 0x3FF));
  put_f32le(job + request_push_avatar::vector, push.x);
  put_f32le(job + request_push_avatar::vector + 4, push.y);
  put_f32le(job + request_push_avatar::vector + 8, push.z);
  put_movement_job(0, job, sizeof job);
}

void collide_and_slide(own_movement_state& state, float dt, slide_contact& contact) {
  contact = {};
  float remaining = dt;
  vec3 start = state.place.position;
  vec3 target = plus_scaled(start, state.velocity, dt);
  for (int step = 0; step < slide_step_limit; ++step) {
    state.view_refresh = true;
    if (refused_move(state, remaining)) return;
    float min_time = state.velocity.y < 0 ? fall_probe_mm / -state.velocity.y : 0.0f;
    best_contact best = search_pairs(state, remaining, min_time, false);
    // Recorded before the second pass, so a passed-through object is still reported; a step that
    // met only an avatar leaves the slot open for a later one.
    if (best.found && !best.avatar && !contact.found) contact = {true, best.index, best.area, best.mesh_part, best.normal};
    if (best.found && !best.avatar && best.material == passing_material)
      best = search_pairs(state, remaining, min_time, true);
    if (best.found && best.avatar && !state.carried && !own_session_passive()) {
      const vec3 n = scene_normal(best.normal);
      vec3 push;
      vec3_scale(n, vec3_dot_f32(n, state.velocity), push);
      send_push_avatar(best.session, push);
    }
    if (!best.found) break;
    if (best.normal.y > upward_normal) {
      state.airborne = false;
      state.jumping = false;
      state.gravity = true;
    }
    const vec3 step_start = start;
    const float speed = vec3_length(state.velocity);
    // Stops 0.0001 mm short of the contact. The divisions by speed below are reached only with a
    // positive advance, which rules out a zero speed.
    const float advance = std::fmax(speed * best.time - 0.0001f, 0.0f);
    if (advance > 0) {
      remaining -= advance / speed;
      start = plus_scaled(start, state.velocity, advance / speed);
      state.walked_once = true;
    }
    // The last step ends at its contact, since a further slide target would never be swept against
    // the objects.
    if (step == slide_step_limit - 1) {
      target = start;
      state.velocity = {};
      break;
    }
    if (apply_friction(state, best, dt)) {
      // Coming to rest drops this step's small advance too, so a standing avatar does not creep
      // towards the face frame after frame.
      target = step_start;
      state.velocity = {};
      break;
    }
    target = slide_target(state, start, best, remaining);
    // The next search reads the place from the state, so the advance must be stored first.
    // Wrapping and the height limits can shift the coordinates; target moves along and start is
    // read back, keeping both in the same area frame.
    state.place.position = start;
    wrap_place(state.place, target);
    apply_height_limits(state, target);
    start = state.place.position;
  }
  if (state.velocity.y < -gravity_mm_s2) {
    state.airborne = true;
    state.jumping = false;
  }
  if (vec3_length_squared(state.velocity) > 0) state.walked_once = true;
  // Reached by each way out of the loop except a refused move, which keeps the place as the
  // earlier steps or the default place left it.
  state.place.position = target;
  vec3 unused;
  wrap_place(state.place, unused);
  apply_height_limits(state, unused);
}

}  // namespace tavrin
