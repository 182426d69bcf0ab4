/*
 * Adds up the forces and torques of one vehicle step in the body's accumulators, which are not
 * cleared here. Nearly all forces go through add_force_at, with body vectors first turned into the
 * scene. apply_wheel_forces recounts the touching wheels, their friction and the wheels above
 * min_z; the control, friction and floating forces choose their branches by the counts it last
 * left. Momentum changes are passed as change / dt, so dt must not be 0. Some steps write state
 * directly: steering turns the place, and slow movement on the ground is set to 0.
 */
#include "scene/movement/vehicle_forces.h"

#include <algorithm>
#include <cmath>

#include "geometry/world_position.h"
#include "scene/collision/collision_world.h"
#include "scene/collision/overlap_pairs.h"
#include "scene/movement/height_limits.h"
#include "scene/movement/materials.h"
#include "scene/movement/movement_hooks.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

constexpr float gravity = 9810.0f;
constexpr uint8_t water_material = 8;
constexpr float wave_fade_speed = 15000.0f;

vec3 scaled(const vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
// The matrix rows are the body's axes in the scene, matching the row vector product in
// body_to_scene.
vec3 row(const mat3& m, int i) { return {m.m[i * 3], m.m[i * 3 + 1], m.m[i * 3 + 2]}; }
vec3 right_of(const position_record& place) { return row(place.matrix, 0); }
vec3 up_of(const position_record& place) { return row(place.matrix, 1); }
vec3 forward_of(const position_record& place) { return row(place.matrix, 2); }

// Mass times speed along the nose, negative when the vehicle rolls backwards.
float forward_momentum(const vehicle_body_state& body, const position_record& place) {
  return vec3_dot_f32(body.momentum, forward_of(place));
}

void add_body_force_at(vehicle_body_state& body, const position_record& place, const vec3& force, const vec3& at) {
  add_force_at(body, body_to_scene(place, force), body_to_scene(place, at));
}

// The traction limit of the wheels on the ground: a larger momentum change
// is cut to the limit factor x 0.8 of it.
float limit_by_traction(const vehicle_constants& constants, const vehicle_body_state& body,
                        const position_record& place, float change, float dt) {
  // Without a touching wheel nothing is cut, and the division below is kept from a count of 0.
  if (body.wheels_touching == 0) return change;
  const float factor = (1.0f - constants.sliding_coef) * body.traction_sum / float(body.wheels_touching);
  // up.y lowers the limit as the vehicle tilts; lying on its side the limit is 0, so a sideways or
  // forward change of any size is cut.
  const float limit = factor * (constants.mass * up_of(place).y) * dt;
  // The result is a share of the change, not the limit itself. With sliding_coef 0.2 and two
  // wheels of friction 0.8, factor is 0.64 and a change of 10 above the limit becomes 5.12.
  if (std::fabs(change) > limit) return factor * 0.8f * change;
  return change;
}

// side and fore are signs for half the track and half the wheelbase (right and front positive);
// share is the wheel's part of the spring force, and the shares of a layout sum to 1.
struct wheel_layout {
  float side, fore, share;
};

wheel_layout layout_of(const vehicle_constants& constants, int wheel) {
  static const wheel_layout three[3] = {{0, 1, 0.5f}, {-1, -1, 0.25f}, {1, -1, 0.25f}};
  static const wheel_layout four[4] = {{-1, -1, 0.25f}, {1, -1, 0.25f}, {-1, 1, 0.25f}, {1, 1, 0.25f}};
  switch (constants.wheels) {
    case 1:
      return {0, 0, 1};
    case 2:
      // Two wheels stand in line when there is a wheelbase, otherwise side by side.
      if (constants.wheelbase > 0) return {0, wheel == 0 ? -1.0f : 1.0f, 0.5f};
      return {wheel == 0 ? -1.0f : 1.0f, 0, 0.5f};
    case 3:
      return three[wheel];
    default:
      // The table has four rows, so a vehicle may have at most four wheels.
      return four[wheel];
  }
}

// The default time of 1, the end of the sweep, is also the starting limit for the mesh tests.
struct wheel_hit {
  bool found = false;
  bool object = false;
  float time = 1;  // part of the sweep
  uint8_t material = 0;
  vehicle_slot slot;
  int32_t mesh_part = 0;
};

// The wheel's sphere from `start` along `sweep` (time 0..1) against the
// objects paired with the own collider, then the sea.
wheel_hit sweep_wheel(const vehicle_constants& constants, const vehicle_body_state& body, const position_record& start,
                      const vec3& sweep) {
  wheel_hit result;
  const float r = constants.tyre_radius;
  uint32_t world[3];
  place_world_position(start, world);
  place_wheel_collider(r, sweep, world);
  mat3 shape, inverse, identity;
  // Just the diagonals are written, so the other elements must start at 0; the tyre radius must
  // not be 0.
  shape.m[0] = shape.m[4] = shape.m[8] = r;
  inverse.m[0] = inverse.m[4] = inverse.m[8] = 1.0f / r;
  identity.m[0] = identity.m[4] = identity.m[8] = 1.0f;
  const uint32_t own_key = avatar_collider_key(own_session_number());
  overlap_pair_store& store = overlap_pairs();
  const int32_t count = store.pair_count();
  for (int32_t i = 0; i < count; ++i) {
    const overlap_pair& pair = store.pairs()[i];
    if (pair.a != own_key && pair.b != own_key) continue;
    const uint32_t other = pair.a == own_key ? pair.b : pair.a;
    const vehicle_slot slot{uint16_t(other & 0xFFFF), uint16_t(other >> 16)};
    // Without leaving out the vehicle's own two instances a wheel could find its footing on the
    // vehicle itself.
    if (slot.object_number == 0xFFFF || slot == body.own_instances[0] || slot == body.own_instances[1]) continue;
    vehicle_mesh_hit hit;
    // result.time goes in as the limit and comes back lowered by a hit, so later objects have to
    // be met no later than the best one so far.
    vehicle_mesh_test(start, sweep, shape, inverse, {r, r, r}, identity, slot, true, result.time, hit);
    if (hit.found) result = {true, true, result.time, hit.material, slot, hit.mesh_part};
  }
  // A hit object wins over the sea even if the water surface would be met earlier in the sweep.
  if (result.found) return result;
  // The sea of an area of domain 0 with kind 1 lies at height 0.
  if (!area_has_ground(uint16_t(start.area_x | (start.area_y << 8))) || !(sweep.y < 0)) return result;
  const float height = float(start.area_z) * 65536.0f + start.position.y;
  // The time at which the sphere's lowest point reaches height 0: centre at 900, radius 300 and
  // sweep -1200 give 0.5. A wheel already below the surface gets 0.
  const float time = std::fmax(0.0f, (height - r) / -sweep.y);
  if (time <= 1.0f) result = {true, false, time, water_material, {}, 0};
  return result;
}

// An object that is no longer in view gives 0, the same value as a wheel on no object.
uint32_t object_height(vehicle_slot slot) {
  const area_in_view* area = find_area_in_view(slot.area);
  if (!area || slot.object_number >= area->slots.size()) return 0;
  return uint32_t(area->slots[slot.object_number].world_position[2]);
}

// A rudder that depends on forward movement has no effect at rest and reverses when rolling back.
// At dt 0.02 both forms are equal at a forward speed of 20000.
float dependant_factor(bool on_forward, float forward, float mass, float dt) {
  return on_forward ? forward / dt * 0.001f : 1000.0f * mass;
}

}  // namespace

// The torque is offset x force, so a force given with an empty offset moves the body without
// turning it.
void add_force_at(vehicle_body_state& body, const vec3& force, const vec3& offset) {
  vec3_add(body.force, force, body.force);
  vec3 turning;
  vec3_cross(offset, force, turning);
  vec3_add(body.torque, turning, body.torque);
}

// Rotates without moving by the position, which suits both forces and offsets from the centre.
vec3 body_to_scene(const position_record& place, const vec3& body_vector) {
  vec3 out;
  vec3_mul_mat3(body_vector, place.matrix, out);
  return out;
}

void apply_control_forces(const vehicle_constants& constants, vehicle_body_state& body, position_record& place,
                          float dt) {
  const bool touching = body.wheels_touching > 0;
  const float forward = forward_momentum(body, place);
  const float mass = constants.mass;
  // 1. Steering turns the body about its vertical axis.
  if (touching) {
    // The distance of the step times sin(steering) over the wheelbase: 200 travelled at steering
    // 0.2 with wheelbase 2500 turns about 0.016 radians. In reverse the sign flips.
    const float turn = forward * constants.inverse_mass * dt * std::sin(body.steering) * constants.inverse_wheelbase;
    quat about_up, turned;
    quat_from_heading(turn, about_up);
    quat_mul(place.rotation, about_up, turned);
    place.rotation = turned;
    quat_normalize(place.rotation);
    // The forces below take their axes from the matrix, so it must follow the new rotation before
    // they are added.
    quat_to_mat3(place.rotation, place.matrix);
  }
  // 2. Rudders.
  const float yaw = touching && constants.direction_factor > 0 ? 0.0f : body.yaw;
  const float d_yaw = dependant_factor(constants.yaw_dependant_on_forward, forward, mass, dt);
  const float d_pitch = dependant_factor(constants.pitch_dependant_on_forward, forward, mass, dt);
  const float d_roll = dependant_factor(constants.roll_dependant_on_forward, forward, mass, dt);
  // The push acts 1000 ahead of the centre, so it turns the body as well as moving it; a yaw_z
  // other than 0 adds roll. On the ground a steered vehicle has yaw 0 here and turns by its wheels
  // alone.
  add_body_force_at(body, place, {yaw * d_yaw * constants.yaw_force, 0, 0}, {0, constants.yaw_z, 1000});
  add_body_force_at(body, place, {0, body.pitch * d_pitch * constants.pitch_force, 0}, {0, 0, 1000});
  add_body_force_at(body, place, {0, body.roll * d_roll * constants.roll_force, 0}, {1000, 0, 0});
  // 3. Engine.
  const float engine = body.controls[control_engine];
  if (engine != 0) {
    const float factor = touching ? constants.engine_force_on_road : constants.engine_force_in_air;
    // target_forward is a wanted momentum kept between steps. Full engine with factor 0.5 and dt
    // 0.02 adds 300 times the mass, a gain of 300 in speed.
    body.target_forward += engine * factor * 30000.0f * mass * dt;
    if (constants.block_fly_backwards && !touching && body.target_forward < 0) body.target_forward = 0;
    // A max_speed of 0 or less means no cap. The cap holds the wanted momentum, not the actual
    // one, and keeps its direction.
    if (constants.max_speed > 0 && std::fabs(body.target_forward) * constants.inverse_mass > constants.max_speed)
      body.target_forward = std::copysign(constants.max_speed * mass, body.target_forward);
  }
  // 4. Drive and traction.
  if (touching || constants.engine_force_in_air > 0) {
    const float change = limit_by_traction(constants, body, place, body.target_forward - forward, dt);
    // Half of the applied change is taken off the target, so it settles toward the actual
    // momentum: target 1000 at rest with full grip applies 1000 and leaves 500.
    body.target_forward -= change * 0.5f;
    add_body_force_at(body, place, {0, 0, change / dt}, {0, touching ? constants.sliding_z : 0.0f, 0});
  }
  // 5. Climbing, 6. gravity.
  const float climb = body.controls[control_climb];
  if (climb != 0) add_force_at(body, {0, climb * constants.climbing_force * 30000.0f * mass, 0}, {});
  if (!touching && !constants.can_fly) add_force_at(body, {0, -gravity * mass, 0}, {});
  // 7. Keel: a righting couple.
  const float keel = (touching ? constants.keel_on_road : constants.keel_in_air) * gravity * mass;
  if (keel != 0) {
    // The equal and opposite forces cancel as a push and leave a torque. It is 0 when upright, as
    // the lower point then lies in line with the force, and grows with the tilt.
    add_force_at(body, {0, -keel, 0}, body_to_scene(place, {0, -1000, 0}));
    add_force_at(body, {0, keel, 0}, {});
  }
}

void apply_wheel_forces(const vehicle_constants& constants, vehicle_body_state& body, const position_record& place,
                        float dt) {
  // The counts are rebuilt from 0 in each call, while previous_compression carries over from step
  // to step for the damping.
  body.wheels_touching = 0;
  body.wheels_above_min_z = 0;
  body.traction_sum = 0;
  const float height = constants.dimensions.y;
  const float r = constants.tyre_radius;
  // The sweep runs along the body's own down direction, so a tilted vehicle feels for the ground
  // at a slant.
  const vec3 down = scaled(up_of(place), -(height + r));
  for (int i = 0; i < constants.wheels; ++i) {
    vehicle_wheel& wheel = body.wheels[i];
    wheel.touching = false;
    const wheel_layout at = layout_of(constants, i);
    const float x = at.side * constants.track * 0.5f, z = at.fore * constants.wheelbase * 0.5f;
    position_record start = place;
    // The sweep starts half a height above the centre, then wrap_place has to bring that point
    // into a valid area; a wheel for which it fails takes no part in this step.
    vec3_add(place.position, body_to_scene(place, {x, height * 0.5f, z}), start.position);
    vec3 unused;
    if (!wrap_place(start, unused)) continue;
    const wheel_hit hit = sweep_wheel(constants, body, start, down);
    // 1 is fully extended and -1 fully pressed. With height 1000 and radius 300, stopping after
    // 1300 gives 1, after 1000 gives 0 and after 700 gives -1.
    const float compression = hit.found ? (hit.time * (height + r) - height) / r : 1.0f;
    if (compression >= 1.0f) {
      // 0 marks that there is no earlier value, so the first contact after a time in the air gets
      // no damping kick.
      wheel.previous_compression = 0;
      continue;
    }
    ++body.wheels_touching;
    body.traction_sum += material_friction(hit.material);
    const float c = std::fmax(compression, -1.0f);
    float f = -constants.spring_force * c * at.share;
    // Being pressed further raises the force and extending lowers it.
    if (wheel.previous_compression != 0) f += (wheel.previous_compression - c) * constants.spring_damping / dt;
    // A spring may push the body up but not pull it to the ground.
    if (f < 0) f = 0;
    wheel.previous_compression = c;
    // f counts in body weights: spring_force 4, c -0.5 and a share of 0.25 give 0.5, half the
    // weight on this wheel.
    add_body_force_at(body, place, {0, gravity * constants.mass * f, 0}, {x, -height * 0.5f, z});
    wheel.touching = true;
    wheel.slot = hit.object ? hit.slot : vehicle_slot{};
    wheel.mesh_part = hit.mesh_part;
    wheel.object_height = hit.object ? object_height(hit.slot) : 0;
    const float contact_height =
        float(start.area_z) * 65536.0f + start.position.y + down.y * hit.time - r;
    // Counts the wheels whose lowest point stands at or above min_z; apply_floating_forces takes
    // enough of them as a sign that the vehicle is not afloat.
    if (contact_height >= constants.min_z) ++body.wheels_above_min_z;
  }
}

void apply_friction_forces(const vehicle_constants& constants, vehicle_body_state& body,
                           const position_record& place, float dt) {
  const vec3 forward = forward_of(place);
  if (body.wheels_touching > 0) {
    // The sideways momentum is taken away within the step as far as traction allows; what is left
    // is the skid.
    const float sideways = limit_by_traction(constants, body, place, vec3_dot_f32(body.momentum, right_of(place)), dt);
    add_body_force_at(body, place, {-sideways / dt, 0, 0}, {0, constants.sliding_z, 0});
  } else {
    vec3 ahead = scaled(forward, vec3_dot_f32(body.momentum, forward)), rest;
    vec3_sub(body.momentum, ahead, rest);
    ahead.y *= constants.air_friction_vertical_coef;
    rest.y *= constants.air_friction_vertical_coef;
    // ahead serves just for this comparison and is not braked. A small drift across the nose is
    // removed whole, a larger one by the coefficient times 0.8.
    if (vec3_length(rest) > vec3_length(ahead) * constants.air_friction_coef)
      rest = scaled(rest, constants.air_friction_coef * 0.8f);
    add_force_at(body, scaled(rest, -1.0f / dt), {});
  }
  // More than half the wheels must touch: three of four, or both of two.
  if (body.wheels_touching * 2 > constants.wheels) {
    // Below a speed of 400 the body is stopped outright, so that it comes to rest instead of
    // creeping on ever more slowly.
    if (vec3_length(body.momentum) * constants.inverse_mass < 400.0f) body.momentum = {};
    else add_force_at(body, scaled(body.momentum, -0.1f), {});
    if (body.controls[control_yaw] == 0) {
      if (vec3_length(body.angular_momentum) * constants.inverse_mass < 1.0f) body.angular_momentum = {};
      else vec3_add(body.torque, scaled(body.angular_momentum, -2.0f), body.torque);
    }
  } else if (body.wheels_touching == 0 && constants.stability_in_air > 0) {
    vec3 damping = scaled(body.angular_momentum, -constants.stability_in_air / dt);
    // Turning about the scene's vertical axis is left undamped, so the heading can still change in
    // the air.
    damping.y = 0;
    vec3_add(body.torque, damping, body.torque);
  }
}

void apply_floating_forces(const vehicle_constants& constants, vehicle_body_state& body,
                           const position_record& place, const position_record& start, float t, float dt) {
  if (!(constants.sea_wave_amplitude > 0 || constants.head_up_speedboat > 0)) return;
  // Two wheels on the ground are enough to switch floating off for a two-wheeler, three for larger
  // vehicles.
  if (body.wheels_above_min_z >= std::min(3, constants.wheels)) return;
  const float velocity = forward_momentum(body, place) * constants.inverse_mass;
  // Waves weaken with speed: half height at 7500, none from 15000 on.
  const float fade = std::fabs(velocity) > wave_fade_speed ? 0.0f : 1.0f - std::fabs(velocity) / wave_fade_speed;
  uint32_t here[3], origin[3];
  place_world_position(place, here);
  place_world_position(start, origin);
  // Positions in 1/256 mm become metres from the start place; the signed cast of the unsigned
  // difference gives negative distances correctly.
  const float east = float(int32_t(here[0] - origin[0])) / 256000.0f;
  const float north = float(int32_t(here[1] - origin[1])) / 256000.0f;
  const float height = float(place.area_z) * 65536.0f + place.position.y;
  const vec3 up = up_of(place);
  static const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    const vec3 offset =
        body_to_scene(place, {corners[i][0] * constants.dimensions.x * 0.5f, 0, corners[i][1] * constants.dimensions.z * 0.5f});
    float wave = 0;
    if (constants.sea_wave_amplitude > 0)
      wave = sea_wave_height(constants, east + offset.x * 0.001f, north + offset.z * 0.001f, t) * fade;
    if (constants.head_up_speedboat > 0 && velocity > 0) {
      const float lift = std::fmin(1.0f, velocity / wave_fade_speed) * constants.head_up_speedboat;
      // The front corners see a higher water line and the rear ones a lower one, which lifts the
      // bow.
      wave += corners[i][1] > 0 ? lift : -lift;
    }
    // Metres above the water line at this corner, so a submerged corner is negative. From 1 on the
    // corner is out of the water.
    float depth = (height + offset.y - (constants.min_z + 1000.0f + 1000.0f * wave)) * 0.001f;
    if (depth >= 1.0f) {
      body.previous_depth[i] = 0;
      continue;
    }
    depth = std::fmax(depth, -1.0f);
    // Four corners at depth -1 together lift 1.3 times the weight. Between 0 and 1 the force
    // points down, as it is not cut at 0 like that of a wheel.
    float f = -1.3f * depth * 0.25f;
    if (body.previous_depth[i] != 0) f += (body.previous_depth[i] - depth) * 0.005f / dt;
    body.previous_depth[i] = depth;
    add_force_at(body, scaled(up, gravity * constants.mass * f), offset);
  }
}

}  // namespace tavrin
