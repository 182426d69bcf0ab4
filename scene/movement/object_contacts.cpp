/*
 * Finds the earliest contact of the moving avatar with the parts of one object slot. Sweeps run in
 * unit space, where the avatar's ellipsoid is a sphere of radius 1, while the search for candidate
 * triangles runs in each part's own coordinates. The caller's time shrinks with each accepted hit,
 * which shortens the search for the parts after it and rejects later hits. Contact points are
 * turned back into the own area's millimetres before they are returned.
 */
#include "scene/movement/object_contacts.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/collision_tree.h"
#include "geometry/world_position.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/movement/materials.h"

namespace tavrin {

namespace {

// Triangle corners are integers in hundredths of a millimetre: a stored 250 is 2.5 mm.
constexpr float units_per_mm = 100.0f;

// A part's frame in unit space: a point p of the part (mm) lands at
// origin + p.x axis[0] + p.y axis[1] + p.z axis[2].
struct unit_frame {
  vec3 origin;
  vec3 axis[3];
};

unit_frame unit_frame_of(const mat34& placement) {
  unit_frame frame;
  // Origin and axes are scaled once per part, so each corner afterwards costs three multiply-adds
  // instead of a full transform and a scaling.
  frame.origin = to_unit_space(placement.t);
  for (int i = 0; i < 3; ++i)
    frame.axis[i] = to_unit_space({placement.r[i * 3], placement.r[i * 3 + 1], placement.r[i * 3 + 2]});
  return frame;
}

vec3 corner_in_unit_space(const unit_frame& frame, const int32_t corner[3]) {
  vec3 out = frame.origin;
  for (int i = 0; i < 3; ++i) {
    const float along = float(corner[i]) / units_per_mm;
    out.x += along * frame.axis[i].x;
    out.y += along * frame.axis[i].y;
    out.z += along * frame.axis[i].z;
  }
  return out;
}

// The query box of the part around the avatar and its motion, in triangle
// units. `to_part` maps area millimetres to part millimetres.
void query_box(const vec3& part_position, const vec3& part_motion, const mat3& to_part, int32_t box_min[3],
               int32_t box_max[3]) {
  const float radii[3] = {ellipsoid_radius_x, ellipsoid_radius_y, ellipsoid_radius_z};
  const float position[3] = {part_position.x, part_position.y, part_position.z};
  const float motion[3] = {part_motion.x, part_motion.y, part_motion.z};
  for (int i = 0; i < 3; ++i) {
    // The half width of a rotated ellipsoid along part axis i is the root of the summed squares of
    // its radii, each weighted by how far its axis leans towards i.
    double extent_squared = 0;
    for (int j = 0; j < 3; ++j) {
      const double reach = double(radii[j]) * to_part.m[j * 3 + i];
      extent_squared += reach * reach;
    }
    // Truncation can take almost one millimetre from the extent and one from the centre, hence the
    // 2: a root of 300.7 becomes 302.
    const double extent = std::trunc(std::sqrt(extent_squared)) + 2;
    const double centre = std::trunc(position[i]);
    double low = centre - extent, high = centre + extent;
    const double moved = std::trunc(motion[i]);
    // Only the side the motion points to grows: a motion of -40.9 lowers the minimum by 40 and
    // leaves the maximum.
    if (moved < 0) low += moved;
    else high += moved;
    // Clamped before the cast, since converting a double outside the integer's range is undefined.
    // The limit of 2.0e9 units is 20 km, and fmin and fmax also turn a NaN into a bound.
    box_min[i] = int32_t(std::fmax(-2.0e9, std::fmin(2.0e9, low * units_per_mm)));
    box_max[i] = int32_t(std::fmax(-2.0e9, std::fmin(2.0e9, high * units_per_mm)));
  }
}

// Whether a closed volume holds the avatar (unit sphere at `centre`), and
// the normal to report.
bool inside_closed_volume(const built_collision_mesh& mesh, const unit_frame& frame, const vec3& centre,
                          const vec3& unit_velocity, vec3& normal) {
  // Material 1 triangles alone form the volume. The avatar counts as inside when one of them
  // touches the sphere or when all report it in front; `any` is needed because a mesh without such
  // triangles would otherwise pass the second test.
  bool any = false, any_touch = false, all_in_front = true;
  for (const collision_triangle& triangle : mesh.triangles) {
    if (triangle.material != passing_material) continue;
    any = true;
    vec3 corners[3];
    // Corners are taken relative to the centre, which puts the sphere at the origin for
    // touch_triangle.
    for (int k = 0; k < 3; ++k) vec3_sub(corner_in_unit_space(frame, triangle.corners[k]), centre, corners[k]);
    bool touches = false, in_front = false;
    touch_triangle(corners[0], corners[1], corners[2], touches, in_front);
    if (touches) {
      any_touch = true;
      vec3 e1, e2;
      vec3_sub(corners[1], corners[0], e1);
      vec3_sub(corners[2], corners[0], e2);
      // With several touching triangles the last one in mesh order gives the normal.
      vec3_cross(e1, e2, normal);
      vec3_normalize(normal);
    }
    if (!in_front) all_in_front = false;
  }
  if (!any || !(any_touch || all_in_front)) return false;
  // Without a touched surface the normal points against the motion. Near standstill it is left
  // unnormalised, so it can be close to zero length.
  if (!any_touch) {
    normal = {-unit_velocity.x, -unit_velocity.y, -unit_velocity.z};
    if (vec3_length_squared(normal) > 0.001) vec3_normalize(normal);
  }
  return true;
}

}  // namespace

object_contact sweep_object_slot(const position_record& place, const vec3& velocity, uint16_t area,
                                 uint16_t index, bool second_pass, float& time) {
  // This empty contact is returned, with `time` untouched, when the area or the slot is not in the
  // table.
  object_contact contact;
  const int32_t found = find_collision_area(area);
  if (found < 0) return contact;
  const collision_area& areas_entry = collision_areas().at(found);
  if (index >= areas_entry.slots.size()) return contact;
  const collision_slot& slot = areas_entry.slots[index];

  const uint8_t own_area[2] = {place.area_x, place.area_y};
  const uint8_t object_area[2] = {uint8_t(area & 0xFF), uint8_t(area >> 8)};
  vec3 shift;
  // The shift carries own-area coordinates into the frame of the object's area, where the part
  // placements are given; it is subtracted again from the contact point at the end.
  byte_deltas_to_vec3(own_area, object_area, place.area_z, slot.level, shift);
  vec3 relative;
  vec3_add(place.position, shift, relative);
  const vec3 centre = to_unit_space(relative);
  const vec3 motion = to_unit_space(velocity);

  for (size_t part = 0; part < slot.parts.size(); ++part) {
    const collision_part& piece = slot.parts[part];
    if (!piece.enabled || !piece.mesh || !piece.mesh->built || !piece.mesh->mesh) continue;
    const built_collision_mesh& mesh = *piece.mesh->mesh;
    const unit_frame frame = unit_frame_of(piece.placement);

    if (!second_pass && piece.mesh->closed_volume) {
      vec3 normal;
      if (inside_closed_volume(mesh, frame, centre, motion, normal)) {
        // Overrides a hit found on an earlier part, since nothing can be earlier than time 0. The
        // point is already in the own area's frame, so the shift is not undone here.
        contact = {true, 0.0f, normal, place.position, passing_material, int32_t(part)};
        time = 0;
        return contact;
      }
    }

    mat3 rotation, to_part;
    for (int i = 0; i < 9; ++i) rotation.m[i] = piece.placement.r[i];
    mat3_invert(rotation, to_part);
    vec3 offset, part_position, part_motion;
    vec3_sub(relative, piece.placement.t, offset);
    vec3_mul_mat3(offset, to_part, part_position);
    vec3 travel;
    // `time` may already have been cut by an earlier part: after a hit at 0.2 s, the remaining
    // parts are searched along 0.2 s of travel.
    vec3_scale(velocity, time, travel);
    vec3_mul_mat3(travel, to_part, part_motion);
    int32_t box_min[3], box_max[3];
    query_box(part_position, part_motion, to_part, box_min, box_max);

    // The box holds the whole swept ellipsoid: a triangle outside it cannot
    // be hit.
    for_each_triangle_in_box(mesh, box_min, box_max, [&](const collision_triangle& triangle) {
      if (second_pass && triangle.material == passing_material) return;
      sweep_hit hit;
      if (!sweep_triangle(centre, motion, time, corner_in_unit_space(frame, triangle.corners[0]),
                          corner_in_unit_space(frame, triangle.corners[1]),
                          corner_in_unit_space(frame, triangle.corners[2]), hit))
        return;
      // The first hit is accepted as it is; later ones must be strictly earlier, so on a tie the
      // triangle met first stays.
      if (contact.found && !(hit.time < time)) return;
      time = hit.time;
      contact = {true, hit.time, hit.normal, hit.point, triangle.material, int32_t(part)};
    });
  }
  if (contact.found) {
    vec3 back = from_unit_space(contact.point);
    vec3_sub(back, shift, contact.point);
  }
  return contact;
}

}  // namespace tavrin
