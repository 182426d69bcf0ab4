/*
 * Derives mesh rotations, a state byte and a rotation to send from the state of a driven vehicle.
 * update_rotating_meshes first works out the side steering angles and adds the step's distance to
 * the travel sums, then rotating_mesh_angles picks from these by mesh type, so the sums must be
 * current before the meshes are turned. Angles are passed as heading, pitch and roll.
 * update_state_byte and sent_rotation read the same body state and need nothing from the mesh
 * pass.
 */
#include "scene/movement/vehicle_animation.h"

#include <cmath>

namespace tavrin {

namespace {

constexpr float pi = 3.14159265f;

bool airborne_blocked(const vehicle_constants& constants, const vehicle_body_state& body) {
  return constants.block_wheels_in_the_air && body.wheels_touching == 0;
}

// The limit's sign is dropped, so a negative inclination angle still gives a range around 0.
float clamp(float v, float limit) { return std::fmax(-std::fabs(limit), std::fmin(std::fabs(limit), v)); }

// Needs a finite angle, since whole turns are added or taken off until it lies within -pi..pi.
float wrap_angle(float a) {
  while (a > pi) a -= 2 * pi;
  while (a < -pi) a += 2 * pi;
  return a;
}

}  // namespace

vec3 rotating_mesh_angles(const vehicle_constants& constants, const vehicle_body_state& body, const rotating_mesh& mesh) {
  // Travel times the inverse radius is an angle in radians: 600 travelled on a radius of 300 gives
  // 2.
  const float inverse = mesh.inverse_radius;
  const float* w = body.travel;
  const bool blocked = airborne_blocked(constants, body);
  const int32_t typ = mesh.typ;
  if (typ >= 1 && typ <= 3) {
    const float steered[3] = {body.inner_steering, body.steering, body.outer_steering};
    return {blocked ? 0.0f : steered[typ - 1], w[typ - 1] * inverse, 0};
  }
  if (typ >= 4 && typ <= 6) return {0, w[typ - 4] * inverse, 0};
  if (typ == 7 || typ == 8) return {0, w[typ - 4] * inverse, 0};
  // The factor 1000 makes a radius of 1000 show the control angle unchanged; a radius of 500
  // doubles it, so 0.2 shows as 0.4.
  if (typ == 9) return {blocked ? 0.0f : body.steering * 1000.0f * inverse, 0, 0};
  if (typ == 10) return {body.yaw * 1000.0f * inverse, 0, 0};
  if (typ == 11) return {0, body.pitch * 1000.0f * inverse, 0};
  if (typ == 12) return {0, 0, body.roll * 1000.0f * inverse};
  if (typ == 32 || typ == 33) return {0, w[typ - 29] * inverse, 0};
  if (typ == 34 || typ == 35) return {w[typ - 31] * inverse, 0, 0};
  // The negative types use the same sums as their positive twins with the sense reversed: -32
  // reads travel[3], -33 reads travel[4].
  if (typ == -33 || typ == -32) return {0, -w[-typ - 29] * inverse, 0};
  if (typ == -35 || typ == -34) return {-w[-typ - 31] * inverse, 0, 0};
  // An unlisted type gets zero angles and so stays at its base rotation.
  return {};
}

void update_rotating_meshes(const vehicle_constants& constants, vehicle_body_state& body, const position_record& place,
                            float dt) {
  const bool steered = std::fabs(body.steering) >= steering_mesh_threshold;
  float radius = 0;
  if (steered) {
    // The radius is signed. With wheelbase 2500, track 1500 and steering 0.2 it is about 12333,
    // giving 0.189 and 0.213 for the two sides; steering -0.2 swaps the sizes. The one degree
    // threshold keeps the tangent away from 0.
    radius = constants.wheelbase / std::tan(body.steering);
    body.inner_steering = std::atan(constants.wheelbase / (radius + constants.track * 0.5f));
    body.outer_steering = std::atan(constants.wheelbase / (radius - constants.track * 0.5f));
  } else {
    body.inner_steering = body.outer_steering = 0;
  }
  const vec3 forward{place.matrix.m[6], place.matrix.m[7], place.matrix.m[8]};
  // With its wheels held in the air the vehicle loses 2 percent of the drive per step, so the
  // meshes run down instead of stopping at once.
  if (airborne_blocked(constants, body)) body.drive *= 0.98f;
  else body.drive = vec3_dot_f32(body.momentum, forward);
  const float d = body.drive * constants.inverse_mass * dt;
  if (steered && radius != 0) {
    body.travel[0] += (radius + constants.wheelbase * 0.5f) * d / radius;
    body.travel[2] += (radius - constants.wheelbase * 0.5f) * d / radius;
  } else {
    body.travel[0] += d;
    body.travel[2] += d;
  }
  const float heading = float(quat_to_heading(place.rotation));
  if (constants.track_mode) {
    // The wrap keeps a heading that passes pi from spinning the tracks: 3.1 to -3.1 counts as
    // about 0.08, not -6.2.
    const float turn = wrap_angle(heading - body.last_heading) * constants.dimensions.z;
    body.travel[3] += turn;
    body.travel[4] -= turn;
  }
  body.last_heading = heading;
  body.travel[1] += d;
  body.travel[3] += d;
  body.travel[4] += d;
  // The sums are zeroed together, before the angles are taken from them, which keeps the floats
  // small enough to register a step's distance.
  if (body.travel[1] > travel_reset)
    for (float& w : body.travel) w = 0;
  for (int32_t i = 0; i < constants.mesh_count; ++i) {
    const rotating_mesh& mesh = constants.meshes[i];
    const vec3 a = rotating_mesh_angles(constants, body, mesh);
    quat turned;
    quat_from_angles(a.x, a.y, a.z, turned);
    const vec3& base = mesh.base_angles;
    if (base.x != 0 || base.y != 0 || base.z != 0) {
      quat base_rotation, combined;
      quat_from_angles(base.x, base.y, base.z, base_rotation);
      quat_mul(base_rotation, turned, combined);
      turned = combined;
    }
    body.mesh_rotations[i] = turned;
  }
}

void update_state_byte(vehicle_body_state& body) {
  const float engine = body.controls[control_engine];
  if (engine != 0) {
    body.engine_bits = engine > 0 ? 1 : 2;
    body.engine_hold = engine_state_hold;
  } else if (body.engine_hold > 0 && --body.engine_hold == 0) {
    body.engine_bits = 0;
  }
  if (std::fabs(body.steering) > steering_state_angle) {
    body.steering_bits = body.steering < 0 ? 4 : 8;
    body.steering_hold = steering_state_hold;
  } else if (body.steering_hold > 0 && --body.steering_hold == 0) {
    body.steering_bits = 0;
  }
  // Engine and steering use separate bits, so driving forward while steering right gives 1 | 8 =
  // 9.
  body.state_byte = uint8_t(body.engine_bits | body.steering_bits);
}

quat sent_rotation(const vehicle_constants& constants, const vehicle_body_state& body, const position_record& place) {
  const float direction = constants.inclination_direction, height = constants.inclination_height;
  if (direction == 0 && height == 0) return place.rotation;
  const vec3 forward{place.matrix.m[6], place.matrix.m[7], place.matrix.m[8]};
  // s grows with forward speed to 1 at 20000 per second and is negative in reverse, which turns
  // the lean round.
  const float s = clamp(vec3_dot_f32(body.momentum, forward) * constants.inverse_mass * 0.00005f, 1.0f);
  double heading = 0, pitch = 0, roll = 0;
  quat_to_angles(place.rotation, heading, pitch, roll);
  quat out = place.rotation;
  // One wheel replaces pitch and roll, two in line replace just the roll, and two side by side
  // just the pitch. Other wheel counts send the place's rotation as it is. The place itself is not
  // changed.
  if (constants.wheels == 1) {
    quat_from_angles(heading, clamp(height * 0.25f * s, height), clamp(-(body.steering + body.yaw) * s, direction),
                     out);
  } else if (constants.wheels == 2 && constants.wheelbase > 0) {
    quat_from_angles(heading, pitch, clamp(-body.steering * s, direction), out);
  } else if (constants.wheels == 2) {
    quat_from_angles(heading, clamp(height * 0.25f * s, height), roll, out);
  }
  return out;
}

}  // namespace tavrin
