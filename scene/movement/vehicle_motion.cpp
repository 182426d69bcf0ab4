/*
 * Carries a driven vehicle through one frame, turning the momenta in its body state into a new
 * position and rotation. collide_and_move_vehicle is the loop: it first has check_vehicle_move
 * place the own collider over the intended path, since search_pass reads its candidates from the
 * overlap pairs of that collider. The nearest hit then decides whether the body advances freely,
 * settles, slides or stops. Velocity is a working copy of momentum, and advance_vehicle_body reads
 * the momentum, so a step that changes one has to write the other. The two report limits are
 * file-level state that outlives the frame.
 */
#include "scene/movement/vehicle_motion.h"

#include <cmath>

#include "client/core/area_info_table.h"
#include "geometry/world_position.h"
#include "scene/avatar_move_record.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_world.h"
#include "scene/collision/overlap_pairs.h"
#include "scene/movement/collide_and_slide.h"
#include "scene/movement/height_limits.h"
#include "scene/movement/materials.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/object_contacts.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/vehicle_reports.h"
#include "scene/object_sounds.h"
#include "scene/objects_in_view.h"
#include "scene/timed_entries.h"

namespace tavrin {

namespace {

constexpr float layer_mm = 65536.0f;
// Multiplied by the frame time to give the highest normal speed at which a contact may settle the
// vehicle: a frame of 0.02 s allows 392.4 mm/s.
constexpr float settle_speed_per_s = 19620.0f;
constexpr float upward_face = 0.05f;

// The used flag keeps a fresh limit from matching an id of 0, so a first report is always due.
struct report_limit {
  uint32_t tick = 0;
  uint32_t who = 0;
  bool used = false;
};
report_limit last_avatar_report, last_vehicle_report;

// True when the report about `who` may go now (another one than the last,
// or more than 500 ms after it); the limit then notes it.
bool report_due(report_limit& limit, uint32_t who) {
  const uint32_t now = movement_tick();
  // The unsigned difference stays right when the tick counter wraps past zero. A gap of exactly
  // the interval is still refused.
  if (limit.used && limit.who == who && now - limit.tick <= vehicle_report_interval_ms) return false;
  limit = {now, who, true};
  return true;
}

vec3 scaled(const vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
vec3 plus(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 row(const mat3& m, int i) { return {m.m[i * 3], m.m[i * 3 + 1], m.m[i * 3 + 2]}; }

mat3 transpose(const mat3& m) {
  mat3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i * 3 + j] = m.m[j * 3 + i];
  return out;
}

// Taken in double because a float near 8,192,000 mm (layer 125) moves in steps of 0.5 mm, which
// would swallow small corrections.
double absolute_height(const position_record& place) { return double(place.area_z) * layer_mm + place.position.y; }

void wrap(position_record& place) {
  vec3 unused;
  wrap_place(place, unused);
}

// The body's shape matrix (unit space to scene offsets) and its inverse.
void shape_matrices(const vec3& dimensions, const mat3& rotation, mat3& shape, mat3& inverse) {
  mat3 half;
  half.m[0] = dimensions.x * 0.5f;
  half.m[4] = dimensions.y * 0.5f;
  half.m[8] = dimensions.z * 0.5f;
  // The scaling comes first and the turn second, so row i of the result is body axis i in the
  // scene, as long as half that dimension.
  mat3_mul(half, rotation, shape);
  mat3_invert(shape, inverse);
}

// A unit-space normal turned back into the scene.
vec3 scene_normal(const vec3& unit_normal, const mat3& inverse_shape) {
  vec3 n;
  // Normals need the inverse transpose, because the shape stretches its axes unequally. With half
  // dimensions 1000 and 500 and no turn, the unit normal (0.6, 0.8, 0) becomes (0.0006, 0.0016,
  // 0), which normalizes to about (0.35, 0.94, 0).
  vec3_mul_mat3(unit_normal, transpose(inverse_shape), n);
  vec3_normalize(n);
  return n;
}

// Gives whole millimetres as pairs of low and high bounds in the order east, north, up. The half
// extents come in scene axes (east, up, north), hence the crossed indices 2 and 1.
std::array<int32_t, 6> box_around(const uint32_t world_position[3], const int32_t half[3], const vec3& offset) {
  const int32_t east = int32_t(world_position[0] >> 8), north = int32_t(world_position[1] >> 8);
  // Height is made signed before the shift, so places below zero stay negative: 0xFFFFFF00 gives
  // -1. East and north are shifted as unsigned values.
  const int32_t up = int32_t(world_position[2]) >> 8;
  std::array<int32_t, 6> box{east - half[0], east + half[0], north - half[2], north + half[2],
                             up - half[1],   up + half[1]};
  const float sides[3] = {offset.x, offset.z, offset.y};  // east, north, up
  for (size_t axis = 0; axis < 3; ++axis) {
    const float magnitude = std::fabs(sides[axis]);
    // The box grows only on the side the motion points to: an east offset of -12.7 lowers the west
    // bound by 12. The lost fraction is covered by the 3 mm that callers add to the half extents.
    // An offset that is NaN or 1e9 and above widens nothing, which keeps the integer cast defined.
    const int32_t widen = magnitude < 1e9f ? int32_t(std::floor(magnitude)) : 0;
    if (sides[axis] < 0) box[2 * axis] -= widen;
    else box[2 * axis + 1] += widen;
  }
  return box;
}

bool areas_ready(const std::array<int32_t, 6>& box) {
  // An area is 65536 mm wide, so the shift by 16 gives its index. The shift rounds down for
  // negative values too: -1 gives index -1, which the cast to a byte in the area key below turns
  // into 255.
  const int32_t first_x = (box[0] - admission_margin) >> 16, last_x = (box[1] + admission_margin) >> 16;
  const int32_t first_y = (box[2] - admission_margin) >> 16, last_y = (box[3] + admission_margin) >> 16;
  for (int32_t y = first_y; y <= last_y; ++y)
    for (int32_t x = first_x; x <= last_x; ++x)
      if (!area_ready_for_collision(uint16_t(uint8_t(x) | (uint8_t(y) << 8)))) return false;
  return true;
}

// The object id shown in a slot, 0 when the slot is not in view.
uint32_t object_id_at(vehicle_slot slot) {
  const area_in_view* area = find_area_in_view(slot.area);
  if (!area || slot.object_number >= area->slots.size()) return 0;
  return area->slots[slot.object_number].object_id;
}

bool own_instance(const vehicle_body_state& body, vehicle_slot slot) {
  return slot == body.own_instances[0] || slot == body.own_instances[1];
}

struct best_contact {
  bool found = false;
  float time = 0;
  vehicle_slot slot;
  vehicle_mesh_hit hit;
};

// Whether another avatar is carried by this vehicle or sits somewhere.
bool avatar_riding(uint16_t session, uint32_t vehicle_id) {
  const std::optional<timed_entry> entry = find_timed_entry(session);
  if (!entry) return false;
  // A dying avatar counts as riding, so it is neither pushed nor reported.
  if (entry->dying) return true;
  const uint8_t flags = entry->move[move_record::flags];
  const uint32_t object_id = get_u32le(&entry->move[move_record::object_id]);
  return (flags & move_flag_seated) != 0 || object_id == vehicle_id;
}

// An avatar paired with the vehicle's box, tested against the vehicle's own
// meshes moving the other way; the first hit pushes it.
void push_avatar(uint16_t session, const vehicle_constants& constants, const vehicle_body_state& body,
                 const vec3& velocity, float dt) {
  if (avatar_riding(session, body.vehicle_id)) return;
  const own_movement_hooks& hooks = movement_hooks();
  if (!hooks.avatar_place) return;
  position_record other;
  uint32_t object_id = 0;
  if (!hooks.avatar_place(session, other, object_id) || object_id == body.vehicle_id) return;
  // Seen from the vehicle, the avatar moves by the opposite velocity, so the avatar can be swept
  // against the vehicle's meshes standing still.
  const vec3 backwards = scaled(velocity, -1.0f);
  for (const vehicle_slot& instance : body.own_instances) {
    if (instance.object_number == no_own_instance) continue;
    // The sweep covers the whole frame, not the remainder that the current slide iteration has
    // left.
    float time = dt;
    const object_contact hit = sweep_object_slot(other, backwards, instance.area, instance.object_number, true, time);
    if (!hit.found) continue;
    // Dividing by the ellipsoid radii turns the normal from the avatar's unit space into a scene
    // direction, as scene_normal does for the vehicle's shape.
    vec3 n{hit.normal.x / ellipsoid_radius_x, hit.normal.y / ellipsoid_radius_y, hit.normal.z / ellipsoid_radius_z};
    vec3_normalize(n);
    // The part of the velocity along the normal: for (3000, 0, 4000) and normal (1, 0, 0) the push
    // is (3000, 0, 0). A normal of opposite sign gives the same push, as the sign enters twice.
    const vec3 push = scaled(n, vec3_dot_f32(n, velocity));
    send_push_avatar(session, push);
    if (report_due(last_avatar_report, session))
      send_vehicle_avatar_collision(body.vehicle_id, session, vec3_length(push) * constants.mass);
    // Leaving at the first instance hit keeps the second own instance from pushing the same avatar
    // again.
    return;
  }
}

// One pass over the pairs of the own collider.
best_contact search_pass(const position_record& place, const vehicle_constants& constants,
                         const vehicle_body_state& body, const vec3& velocity, const mat3& shape,
                         const mat3& inverse_shape, float remaining, float dt, bool second_pass) {
  best_contact best;
  // Handed by reference through the mesh tests below, so a later slot has to beat the nearest time
  // found so far. That is why a found hit may simply replace the best one.
  float best_time = remaining;
  const uint32_t own_key = avatar_collider_key(own_session_number());
  overlap_pair_store& store = overlap_pairs();
  const int32_t count = store.pair_count();
  for (int32_t i = 0; i < count; ++i) {
    const overlap_pair& pair = store.pairs()[i];
    if (pair.a != own_key && pair.b != own_key) continue;
    const uint32_t other = pair.a == own_key ? pair.b : pair.a;
    const uint16_t low = uint16_t(other & 0xFFFF), high = uint16_t(other >> 16);
    // A low half of 0xFFFF marks an avatar, with its session in the high half. Otherwise the low
    // half is an object number and the high half its area.
    if (low == 0xFFFF) {
      // The second pass repeats the same pairs within one iteration, so avatars are skipped there
      // or they would be pushed twice.
      if (!second_pass) push_avatar(high, constants, body, velocity, dt);
      continue;
    }
    const vehicle_slot slot{low, high};
    // Without this the vehicle would collide with its own meshes, which lie inside its box.
    if (own_instance(body, slot)) continue;
    vehicle_mesh_hit hit;
    vehicle_mesh_test(place, velocity, shape, inverse_shape, constants.box_size, place.matrix, slot, second_pass,
                      best_time, hit);
    if (hit.found) best = {true, best_time, slot, hit};
  }
  return best;
}

// The hit object is another driven vehicle: push it and report it.
void push_vehicle(const best_contact& best, const position_record& place, const vehicle_constants& constants,
                  const vehicle_body_state& body, const vec3& velocity, const mat3& inverse_shape) {
  const uint32_t id = object_id_at(best.slot);
  if (id == 0 || id == body.vehicle_id || (object_animation_flags(id) & move_flag_vehicle) == 0) return;
  // Here the limit holds back the push as well as the report, unlike push_avatar, where the push
  // goes out regardless.
  if (!report_due(last_vehicle_report, id)) return;
  const object_sound* other = find_object_sound(id);
  if (!other) return;
  const vec3 n = scaled(scene_normal(best.hit.normal, inverse_shape), -1.0f);
  // Velocity along the normal times mass, so the push is a momentum in kg x mm/s and its length
  // serves as the reported impact.
  const vec3 push = scaled(n, vec3_dot_f32(n, velocity) * constants.mass);
  // The contact point is given in the vehicle's area, so it borrows that area and is wrapped in
  // case it lies past the border.
  position_record point = place;
  point.position = best.hit.point;
  wrap(point);
  uint32_t world[3];
  place_world_position(point, world);
  // World order (east, north, up) to scene axes (east, up, north).
  const vec3 relative{float(int32_t(world[0] - uint32_t(other->world_position[0]))) / 256.0f,
                      float(int32_t(world[2] - uint32_t(other->world_position[2]))) / 256.0f,
                      float(int32_t(world[1] - uint32_t(other->world_position[1]))) / 256.0f};
  send_push_vehicle(id, push, relative);
  send_vehicle_vehicle_collision(body.vehicle_id, id, vec3_length(push));
}

// The band of heights the vehicle may take (only with set_z_range).
void keep_in_band(const position_record& place, const vehicle_constants& constants, vehicle_body_state& body,
                  vec3& velocity, float t) {
  // Written so that a NaN time also leaves, and so that the divisions by t below cannot blow up on
  // a tiny remainder.
  if (!constants.set_z_range || !(t > 0.001f)) return;
  const float layer = float(place.area_z) * layer_mm;
  const float widen = 10000.0f * constants.sea_wave_amplitude;
  // The limits are absolute heights; taking off the layer makes them comparable with the position
  // inside its area.
  const float lo = constants.min_z - layer - widen, hi = constants.max_z - layer + widen;
  const float next = place.position.y + velocity.y * t;
  // Picks the speed that ends exactly on the bound. At height 200 with a lower bound of 150 and
  // 0.1 s left, a speed of -1000 would reach 100 and becomes -500. A vehicle already below the
  // bound gets an upward speed.
  if (next < lo) velocity.y = (lo - place.position.y) / t;
  else if (next > hi) velocity.y = (hi - place.position.y) / t;
  else return;
  // The advance reads momentum, so the changed speed has to be written back or it would have no
  // effect.
  body.momentum.y = velocity.y * constants.mass;
}

// The rest of the motion turned along the contact plane; false when
// nothing is left of it (the vehicle stops).
bool slide(const position_record& place, const vehicle_constants& constants, vehicle_body_state& body,
           const vec3& contact_point, const vec3& unit_normal, const mat3& shape, const mat3& inverse_shape,
           vec3& velocity, float t) {
  body.momentum = scaled(velocity, constants.mass);
  vec3 target_unit, point_unit, to_point;
  vec3_mul_mat3(scaled(velocity, t), inverse_shape, target_unit);
  // Both the contact point and the position must belong to the same area, so the caller wraps the
  // place only after the slide.
  vec3_sub(contact_point, place.position, to_point);
  vec3_mul_mat3(to_point, inverse_shape, point_unit);
  vec3 from_plane;
  vec3_sub(target_unit, point_unit, from_plane);
  // Lifts the target along the normal until the unit sphere's centre stands 1.0001 from the
  // contact plane, just clear of it. For contact (0, -1, 0), normal (0, 1, 0) and target (0.5,
  // -0.2, 0) the distance is 0.8, so 0.2001 is added and the target becomes (0.5, 0.0001, 0).
  target_unit = plus(target_unit, scaled(unit_normal, 1.0001f - vec3_dot_f32(from_plane, unit_normal)));
  vec3 direction;
  vec3_mul_mat3(target_unit, shape, direction);
  const float length = vec3_length(direction);
  // Also guards the division by the length below.
  if (length < 0.00001f) {
    body.momentum = {};
    body.angular_momentum = {};
    velocity = {};
    return false;
  }
  direction = scaled(direction, 1.0f / length);
  // Projecting onto the new direction can only keep or reduce speed: (3000, 0, 4000) along (1, 0,
  // 0) leaves (3000, 0, 0).
  velocity = scaled(direction, vec3_dot_f32(velocity, direction));
  body.momentum = scaled(velocity, constants.mass);
  return true;
}

}  // namespace

void place_world_position(const position_record& place, uint32_t out[3]) {
  encode_world_position(local_of(place), out);
}

vec3 vehicle_world_extents(const vec3& size, const mat3& rotation) {
  // Four corners are enough, as the other four are their opposites and would give the same
  // absolute coordinates.
  static const float rows[4][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}};
  const float s[3] = {size.x, size.y, size.z};
  float extent[3] = {0, 0, 0};
  for (const auto& r : rows) {
    const vec3 corner{r[0] * s[0] * 0.5f + 2.0f, r[1] * s[1] * 0.5f + 2.0f, r[2] * s[2] * 0.5f + 2.0f};
    vec3 turned;
    vec3_mul_mat3(corner, rotation, turned);
    const float c[3] = {turned.x, turned.y, turned.z};
    for (int i = 0; i < 3; ++i) extent[i] = std::fmax(extent[i], std::fabs(c[i]));
  }
  return {extent[0], extent[1], extent[2]};
}

int32_t check_vehicle_move(const vec3& offset, const vec3& extents, const uint32_t world_position[3]) {
  const int32_t half[3] = {int32_t(std::floor(extents.x)) + 3, int32_t(std::floor(extents.y)) + 3,
                           int32_t(std::floor(extents.z)) + 3};
  const std::array<int32_t, 6> box = box_around(world_position, half, offset);
  // Both refusals come before the collider is placed, so a failed check leaves the collider where
  // it was.
  if (!areas_ready(box)) return -1;
  const int32_t east = int32_t(world_position[0] >> 8), north = int32_t(world_position[1] >> 8);
  // Floor rather than truncation, so that an offset of -0.5 counts as one millimetre back and can
  // reach the neighbouring area.
  const float moved_east = std::fabs(offset.x) < 1e9f ? std::floor(offset.x) : 0.0f;
  const float moved_north = std::fabs(offset.z) < 1e9f ? std::floor(offset.z) : 0.0f;
  const int32_t destination_east = east + int32_t(moved_east), destination_north = north + int32_t(moved_north);
  const uint16_t destination = uint16_t(uint8_t(destination_east >> 16) | (uint8_t(destination_north >> 16) << 8));
  uint8_t info[9];
  // Only whether the area is known matters; the bytes read are not used.
  if (!get_area_short_info(destination, info)) return -1;
  avatar_move_record move{};
  for (size_t i = 0; i < 3; ++i) put_u32le(&move[move_record::pose + 4 * i], world_position[i]);
  place_entry_collider(own_session_number(), box, &move, offset);
  return 0;
}

void place_wheel_collider(float radius, const vec3& offset, const uint32_t world_position[3]) {
  // A radius that is NaN or too large counts as 0, which leaves the margin of 3 mm.
  const int32_t reach = (std::fabs(radius) < 1e9f ? int32_t(std::lround(radius)) : 0) + 3;
  const int32_t half[3] = {reach, reach, reach};
  place_entry_collider(own_session_number(), box_around(world_position, half, offset), nullptr, {});
}

void advance_vehicle_body(float t, const vehicle_constants& constants, vehicle_body_state& body,
                          position_record& place) {
  place.position = plus(place.position, scaled(body.momentum, constants.inverse_mass * t));
  // The angular velocity: L in body axes, scaled by the inverse inertia,
  // back into the scene.
  const float inverse[3] = {body.active_inverse_inertia.x, body.active_inverse_inertia.y,
                            body.active_inverse_inertia.z};
  vec3 spin;
  for (int i = 0; i < 3; ++i) {
    const vec3 axis = row(place.matrix, i);
    // The rows of the matrix are the body's axes. With angular momentum (0, 10, 0), an upright
    // second axis and an inverse inertia of 0.2, the spin is (0, 2, 0) rad/s.
    spin = plus(spin, scaled(axis, vec3_dot_f32(body.angular_momentum, axis) * inverse[i]));
  }
  const quat w{spin.x * t, spin.y * t, spin.z * t, 0};
  quat turned;
  quat_mul(w, place.rotation, turned);
  quat& q = place.rotation;
  // A first-order step that adds half of spin times rotation. From the identity, 2 rad/s over 0.1
  // s gives (0, 0.1, 0, 1), a turn of about 0.199 rad instead of 0.2. The step lengthens the
  // quaternion, so it is normalized before the matrix is rebuilt from it.
  q = {q.x + 0.5f * turned.x, q.y + 0.5f * turned.y, q.z + 0.5f * turned.z, q.w + 0.5f * turned.w};
  quat_normalize(q);
  quat_to_mat3(q, place.matrix);
}

void auto_unblock_vehicle(bool forced, const vehicle_constants& constants, const vehicle_body_state& body,
                          position_record& place) {
  // Forcing lifts only the wheel condition below; the setting and the momentum limit still apply.
  if (!constants.auto_unblock || !(std::fabs(body.momentum.y) < 10.0f)) return;
  if (body.wheels_touching != 0 && !forced) return;
  double heading = 0, pitch = 0, roll = 0;
  quat_to_angles(place.rotation, heading, pitch, roll);
  // The factor works on what is left, so a roll of 20 degrees goes to 18 and then 16.2 over
  // successive calls.
  quat_from_angles(heading, pitch * 0.9, roll * 0.9, place.rotation);
  quat_to_mat3(place.rotation, place.matrix);
}

void vehicle_height_limits(const vehicle_constants& constants, vehicle_body_state& body, position_record& place) {
  if (place.area_z >= ceiling_layer) {
    place.position.y += float(world_ceiling - absolute_height(place));
    wrap(place);
    // Only a rise is cancelled, so the vehicle can fall away from the ceiling.
    if (body.momentum.y > 0) body.momentum.y = 0;
  }
  const bool water = area_has_ground(uint16_t(place.area_x | (place.area_y << 8)));
  // The position is the body's centre, so it may come no lower than half the vehicle's height
  // above the floor: 750 for a height of 1500.
  const double floor = (water ? 0.0 : -double(world_ceiling)) + constants.dimensions.y * 0.5;
  const double height = absolute_height(place);
  if (!(height < floor)) return;
  place.position.y += float(floor - height);
  wrap(place);
  body.momentum.y = 0;
  // Floating counts as a touching wheel, which holds off an unforced auto_unblock_vehicle in later
  // iterations.
  if (water) ++body.wheels_touching;
}

void collide_and_move_vehicle(position_record& place, const vehicle_constants& constants, vehicle_body_state& body,
                              float dt, vehicle_contact& contact) {
  const bool cube = constants.apply_cubic_shape_in_air && body.wheels_touching == 0;
  // Chosen once, before the loop, so the inertia stays the same through the frame's iterations.
  body.active_inverse_inertia = cube ? constants.cube_inverse_inertia : constants.box_inverse_inertia;
  vec3 velocity = scaled(body.momentum, constants.inverse_mass);
  float t = dt;
  for (int iteration = 1; iteration <= vehicle_slide_limit; ++iteration) {
    // Must come before the check below, which places the collider from this velocity.
    keep_in_band(place, constants, body, velocity, t);
    uint32_t world[3];
    place_world_position(place, world);
    // Refreshes the own collider for the remaining path, which the pair search depends on. When
    // the areas are not ready the vehicle stops dead, and this iteration leaves the place unmoved.
    if (check_vehicle_move(scaled(velocity, t), vehicle_world_extents(constants.box_size, place.matrix), world) != 0) {
      body.momentum = {};
      body.angular_momentum = {};
      return;
    }
    mat3 shape, inverse_shape;
    shape_matrices(constants.dimensions, place.matrix, shape, inverse_shape);

    best_contact best = search_pass(place, constants, body, velocity, shape, inverse_shape, t, dt, false);
    if (best.found && best.hit.material == passing_material) {
      // Keeps the first passing contact and never clears it, so the caller hands in an empty one
      // per frame. Blocking hits are not written here. A mass of 1500 meeting the surface at 2000
      // mm/s along the normal gives an impact of 3,000,000.
      if (!contact.found) {
        const vec3 n = scene_normal(best.hit.normal, inverse_shape);
        contact = {true, best.slot, best.hit.mesh_part, constants.mass * std::fabs(vec3_dot_f32(n, velocity))};
      }
      // Searches again without passing surfaces, because something solid may lie behind the one
      // just met.
      best = search_pass(place, constants, body, velocity, shape, inverse_shape, t, dt, true);
    }
    if (!best.found) {
      if (t > 0) advance_vehicle_body(t, constants, body, place);
      auto_unblock_vehicle(false, constants, body, place);
      break;
    }
    push_vehicle(best, place, constants, body, velocity, inverse_shape);

    // Up to the contact, a tenth of a micrometre short.
    const vec3 remembered = place.position;
    const float speed = vec3_length(velocity);
    const float travel = speed * best.time;
    // At 10000 mm/s and a contact after 0.01 s the travel is 100 mm and the advance 99.9999 mm. A
    // standing body has no travel, so the division by speed below is not reached.
    const float advance = std::fmax(travel - 0.0001f, 0.0f);
    if (advance > 0) {
      const float part = advance / speed;
      t -= part;
      advance_vehicle_body(part, constants, body, place);
    }
    velocity = scaled(body.momentum, constants.inverse_mass);

    // The last iteration gives up instead of sliding: the position goes back to where the
    // iteration began, while the turn made on the way stays. The momenta are cleared first, so the
    // momentum limit in auto_unblock_vehicle is met.
    if (iteration == vehicle_slide_limit) {
      place.position = remembered;
      body.momentum = {};
      body.angular_momentum = {};
      auto_unblock_vehicle(true, constants, body, place);
      break;
    }

    // Frictionless: only a head-on contact on an upward face at low speed
    // settles the vehicle.
    const vec3 n = scene_normal(best.hit.normal, inverse_shape);
    const vec3 normal_part = scaled(n, vec3_dot_f32(n, velocity));
    vec3 tangential;
    vec3_sub(velocity, normal_part, tangential);
    if (tangential.x == 0 && tangential.y == 0 && tangential.z == 0 &&
        vec3_length(normal_part) <= settle_speed_per_s * dt && best.hit.normal.y > upward_face && travel < 1.0f) {
      place.position = remembered;
      body.momentum = {};
      // With momentum cleared this adds no movement, but the angular momentum is kept, so the body
      // goes on turning for the rest of the frame.
      advance_vehicle_body(t, constants, body, place);
      auto_unblock_vehicle(false, constants, body, place);
      break;
    }
    // After a stop the loop goes on with zero momenta rather than leaving.
    if (!slide(place, constants, body, best.hit.point, best.hit.normal, shape, inverse_shape, velocity, t))
      auto_unblock_vehicle(false, constants, body, place);

    wrap(place);
    vehicle_height_limits(constants, body, place);
    // The height limits may have cleared the vertical momentum, so the velocity is read again.
    velocity = scaled(body.momentum, constants.inverse_mass);
  }
  // Needed for the paths that break out above, which skip the wrap and the limits inside the loop.
  wrap(place);
  vehicle_height_limits(constants, body, place);
}

void reset_vehicle_report_limits() {
  // Cleared limits let the next report through at once, whichever id it concerns.
  last_avatar_report = {};
  last_vehicle_report = {};
}

}  // namespace tavrin
