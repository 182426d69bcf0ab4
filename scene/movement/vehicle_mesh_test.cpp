// The sweep of a vehicle's shape (its body's ellipsoid, or a wheel's
// sphere) through the collision meshes of one object slot. Each mesh part
// gets its own unit space, centred on the shape: a part point p (hundredths
// of a millimetre in the part) lands at origin + p.x axis[0] + p.y axis[1]
// + p.z axis[2], where the shape is the unit sphere at 0.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/collision_tree.h"
#include "geometry/world_position.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/movement/ellipsoid_sweep.h"
#include "scene/movement/materials.h"
#include "scene/movement/vehicle_motion.h"

namespace tavrin {

namespace {

constexpr float units_per_mm = 100.0f;

struct unit_frame {
  vec3 origin;
  vec3 axis[3];
};

vec3 row_of(const float* r, int i) { return {r[i * 3], r[i * 3 + 1], r[i * 3 + 2]}; }

// The offset from the shape's centre and the part's three axes go through the inverse shape.
// Dividing the axes by 100 here lets corner_of use the integer corners without converting them
// first.
unit_frame unit_frame_of(const mat34& placement, const vec3& centre, const mat3& inverse_shape) {
  unit_frame frame;
  vec3 offset;
  vec3_sub(placement.t, centre, offset);
  vec3_mul_mat3(offset, inverse_shape, frame.origin);
  for (int i = 0; i < 3; ++i) {
    vec3 axis;
    vec3_mul_mat3(row_of(placement.r, i), inverse_shape, axis);
    vec3_scale(axis, 1.0f / units_per_mm, frame.axis[i]);
  }
  return frame;
}

vec3 corner_of(const unit_frame& frame, const int32_t corner[3]) {
  vec3 out = frame.origin;
  for (int i = 0; i < 3; ++i) {
    const float along = float(corner[i]);
    out.x += along * frame.axis[i].x;
    out.y += along * frame.axis[i].y;
    out.z += along * frame.axis[i].z;
  }
  return out;
}

// The bounds fit a 32-bit integer, so even a far-off box converts to a defined value; the
// multiplication is done in double.
int32_t clamped_units(double mm) { return int32_t(std::fmax(-2.0e9, std::fmin(2.0e9, mm * units_per_mm))); }

// The query box in the part's coordinates (triangle units): the shape's
// box turned into the part around its centre, stretched by the motion.
void query_box(const vec3& centre, const vec3& motion, const vec3& extents, int32_t box_min[3], int32_t box_max[3]) {
  const float c[3] = {centre.x, centre.y, centre.z};
  const float m[3] = {motion.x, motion.y, motion.z};
  const float e[3] = {extents.x, extents.y, extents.z};
  for (int i = 0; i < 3; ++i) {
    // Whole millimetres are used, and just the side the shape moves toward is stretched: centre
    // 10.7, extent 3.9 and motion -5.2 give 2 to 13.
    double low = std::trunc(c[i]) - std::trunc(e[i]), high = std::trunc(c[i]) + std::trunc(e[i]);
    const double moved = std::trunc(m[i]);
    if (moved < 0) low += moved;
    else high += moved;
    box_min[i] = clamped_units(low);
    box_max[i] = clamped_units(high);
  }
}

}  // namespace

// best_time is both limit and result: it comes in as the earliest time known so far and is lowered
// by an accepted hit, so a caller can pass it on from slot to slot. hit starts empty for each call
// and tells of this slot alone. A slot whose area or object is not there leaves best_time as it
// was.
void vehicle_mesh_test(const position_record& place, const vec3& velocity, const mat3& shape,
                       const mat3& inverse_shape, const vec3& size, const mat3& rotation, vehicle_slot slot,
                       bool skip_passing, float& best_time, vehicle_mesh_hit& hit) {
  hit = {};
  const int32_t found = find_collision_area(slot.area);
  if (found < 0) return;
  const collision_area& area = collision_areas().at(found);
  if (slot.object_number >= area.slots.size()) return;
  const collision_slot& object = area.slots[slot.object_number];

  const uint8_t own_area[2] = {place.area_x, place.area_y};
  const uint8_t object_area[2] = {uint8_t(slot.area & 0xFF), uint8_t(slot.area >> 8)};
  vec3 shift, centre;
  // The parts are placed relative to the object's area, so the shape's centre is moved into that
  // area's coordinates first, with the level difference included.
  byte_deltas_to_vec3(own_area, object_area, place.area_z, object.level, shift);
  vec3_add(place.position, shift, centre);
  vec3 motion;
  // Velocity takes the same inverse shape as the corners, so times found in unit space hold for
  // the scene too.
  vec3_mul_mat3(velocity, inverse_shape, motion);

  for (size_t part = 0; part < object.parts.size(); ++part) {
    const collision_part& piece = object.parts[part];
    // A part that is switched off or has no finished mesh is passed over, but it still counts in
    // the part index.
    if (!piece.enabled || !piece.mesh || !piece.mesh->built || !piece.mesh->mesh) continue;
    const built_collision_mesh& mesh = *piece.mesh->mesh;
    const unit_frame frame = unit_frame_of(piece.placement, centre, inverse_shape);

    mat3 axes, to_part, turned;
    for (int i = 0; i < 9; ++i) axes.m[i] = piece.placement.r[i];
    mat3_invert(axes, to_part);
    // Combines the shape's rotation with the way into the part, so that the extents below are
    // measured along the part's own axes.
    mat3_mul(rotation, to_part, turned);
    vec3 offset, part_centre, travel, part_travel;
    vec3_sub(centre, piece.placement.t, offset);
    vec3_mul_mat3(offset, to_part, part_centre);
    // The motion is cut at the best time so far; a hit in an earlier part makes the boxes of later
    // ones smaller.
    vec3_scale(velocity, best_time, travel);
    vec3_mul_mat3(travel, to_part, part_travel);
    int32_t box_min[3], box_max[3];
    query_box(part_centre, part_travel, vehicle_world_extents(size, turned), box_min, box_max);

    const vec3 origin{};
    // The box merely preselects triangles in the part's integer units; the exact test is then made
    // in unit space, with the shape as a unit sphere at the origin.
    for_each_triangle_in_box(mesh, box_min, box_max, [&](const collision_triangle& triangle) {
      if (skip_passing && triangle.material == passing_material) return;
      sweep_hit swept;
      if (!sweep_triangle(origin, motion, best_time, corner_of(frame, triangle.corners[0]),
                          corner_of(frame, triangle.corners[1]), corner_of(frame, triangle.corners[2]), swept))
        return;
      // Within this slot an equal time keeps the hit found first. The first hit itself needs no
      // earlier time than the caller's limit.
      if (hit.found && !(swept.time < best_time)) return;
      best_time = swept.time;
      vec3 back;
      vec3_mul_mat3(swept.point, shape, back);
      // The point is relative to the shape's centre, so adding place.position, not centre, gives
      // it in the place's own area.
      vec3_add(back, place.position, hit.point);
      hit.found = true;
      // The normal stays in unit space, unlike the point. For a sphere with unturned axes its
      // direction is the same in the scene.
      hit.normal = swept.normal;
      hit.material = triangle.material;
      hit.mesh_part = int32_t(part);
    });
  }
}

}  // namespace tavrin
