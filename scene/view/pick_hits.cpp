/*
 * Turns a pick ray into a point on a mesh or on the floor, and tests world points against touch
 * boxes. For a mesh, the blob is read through the hooks, checked and cut into triangles; the ray
 * is then moved into the object's cell and into the part's own space, where the nearest triangle
 * is sought. The hit returns to the area as a fraction of the ray. Nothing is kept between calls.
 */
#include "scene/view/pick_hits.h"

#include <cmath>

#include "foundation/bytes.h"
#include "geometry/ray_triangle.h"
#include "geometry/world_position.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"
#include "mesh/mesh_polygons.h"
#include "mesh/triangulation.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/part_transforms.h"
#include "scene/view/mouse_picking_hooks.h"

namespace tavrin {

namespace {

// The starting bound of the nearest-hit search; a triangle at this distance or beyond does not
// count as hit.
constexpr float no_hit_distance = 1048576000.0f;
constexpr float area_span = 65536.0f;
constexpr uint32_t blocking_copy_capacity = 64;

// The part's frame in the object's area: rows 0..2 the axes, row 3 the origin.
mat4 part_frame(const mat4& object_placement, const mat4& part_placement, float x_scale, float y_scale) {
  mat4 frame;
  mat4_mul(part_placement, object_placement, frame);
  for (int row = 0; row < 3; ++row) {
    frame.m[row * 4 + 0] *= x_scale;
    frame.m[row * 4 + 1] *= y_scale;
  }
  return frame;
}

// Sums in double and rounds once to float, which limits the error when large area coordinates
// cancel.
vec3 point_times(const vec3& p, const mat4& m) {
  return {float(double(p.x) * m.m[0] + double(p.y) * m.m[4] + double(p.z) * m.m[8] + m.m[12]),
          float(double(p.x) * m.m[1] + double(p.y) * m.m[5] + double(p.z) * m.m[9] + m.m[13]),
          float(double(p.x) * m.m[2] + double(p.y) * m.m[6] + double(p.z) * m.m[10] + m.m[14])};
}

vec3 plus(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 minus(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 times(const vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Millimetres from the cell to the reference's cell.
vec3 cell_offset(const position_record& reference, const pick_cell& cell) {
  // The 8-bit wrap picks the short way round the world: reference 1 and cell 255 give 2 cells,
  // 131072 mm, not -254. The level does not wrap and is a plain difference.
  return {float(int8_t(uint8_t(reference.area_x - cell.area_x))) * area_span,
          float(int32_t(reference.area_z) - int32_t(cell.level)) * area_span,
          float(int8_t(uint8_t(reference.area_y - cell.area_y))) * area_span};
}

// The difference of two 24.8 world values in millimetres, the short way
// round the world on the horizontal axes.
int32_t world_difference_mm(uint32_t a, uint32_t b) { return int32_t(a - b) >> 8; }

bool inside_touch_box(const uint32_t world[3], const blocking_entry& blocking) {
  uint32_t object_position[3];
  uint64_t packed = 0;
  // An object without a known pose counts as not containing the point.
  if (object_world_pose(blocking.object_id, object_position, packed) != 0) return false;
  // World values come as east, north, up, while vectors here hold up in y, so indices 1 and 2
  // change places. The box limits are again in east, north, up order, hence v.z against index 1
  // below.
  const vec3 relative{float(world_difference_mm(world[0], object_position[0])),
                      float(world_difference_mm(world[2], object_position[2])),
                      float(world_difference_mm(world[1], object_position[1]))};
  quat rotation, inverse;
  unpack_rotation(packed, rotation);
  // The inverse rotation brings the offset into the object's own axes, where the box is aligned
  // and plain range checks suffice.
  quat_conjugate(rotation, inverse);
  mat3 turn;
  quat_to_mat3(inverse, turn);
  vec3 v;
  vec3_mul_mat3(relative, turn, v);
  v = times(v, 0.001f);
  return blocking.box_min[0] <= v.x && v.x <= blocking.box_max[0] && blocking.box_min[1] <= v.z &&
         v.z <= blocking.box_max[1] && blocking.box_min[2] <= v.y && v.y <= blocking.box_max[2];
}

}  // namespace

bool test_mesh_blob_kind(std::span<const uint8_t> blob) {
  if (blob.size() < mesh_header::size) return false;
  const uint8_t version = blob[mesh_header::version];
  if (version > mesh_blob_version_1) return false;
  // Skins may be counted in the header, in the version 1 extension or in both. The 64-bit sum
  // cannot wrap to zero, and a version 1 blob too short for the extension is judged by the header
  // alone.
  uint64_t skins = get_u16le(&blob[mesh_header::skin_count]);
  if (version == mesh_blob_version_1 && blob.size() >= mesh_blob_min_length_v1)
    skins += get_u32le(&blob[mesh_header::size + mesh_extension::skin_count]);
  return skins != 0;
}

bool mesh_blob_triangle_corners(std::span<const uint8_t> blob, std::vector<vec3>& corners) {
  corners.clear();
  const uint32_t length = uint32_t(blob.size());
  // The first test refuses a blob whose size does not fit 32 bits; the check must pass before the
  // layout and the points are read.
  if (blob.size() != length || !mesh_blob_check(blob.data(), length)) return false;
  mesh_layout layout;
  if (!mesh_blob_layout(blob.data(), length, layout)) return false;
  const std::vector<mesh_point> points = mesh_blob_points(blob.data(), layout);
  polygon_triangulator triangulator(points.size());
  mesh_polygon_reader reader(blob.data(), layout);
  mesh_polygon_view polygon;
  while (reader.next(polygon)) {
    for (uint32_t number : triangulator.triangulate(points, polygon)) {
      const mesh_point& p = points[number];
      // Stored integers are hundredths of a mesh unit: 250 becomes 2.5. Three corners in a row
      // make one triangle.
      corners.push_back({float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f});
    }
  }
  return true;
}

bool nearest_triangle_hit(std::span<const vec3> corners, const vec3& start, const vec3& direction, float length,
                          float& t) {
  float best = no_hit_distance;
  bool found = false;
  // Leftover corners that make no full triangle are ignored. On equal distances the earlier
  // triangle wins, and t is written only when something was hit.
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    float candidate = 0;
    if (ray_triangle_hit(start, direction, length, corners[i], corners[i + 1], corners[i + 2], false, candidate) &&
        candidate < best) {
      best = candidate;
      found = true;
    }
  }
  if (found) t = best;
  return found;
}

int32_t ray_mesh_hit_blob(const screen_ray& ray, const position_record& reference, const pick_cell& cell,
                          const mat4& object_placement, const mat4& part_placement, std::span<const uint8_t> blob,
                          mesh_hit& out, float x_scale, float y_scale) {
  out = mesh_hit{};
  // Set before any failure can return, so the caller learns whether the mesh is skinned even when
  // the ray misses.
  out.skinned = test_mesh_blob_kind(blob);
  std::vector<vec3> corners;
  if (!mesh_blob_triangle_corners(blob, corners)) return -1;

  const mat4 frame = part_frame(object_placement, part_placement, x_scale, y_scale);
  mat4 inverse;
  mat4_invert(frame, inverse);
  const vec3 offset = cell_offset(reference, cell);
  const vec3 start = plus(ray.start, offset), end = plus(ray.end, offset);
  const vec3 local_start = point_times(start, inverse), local_end = point_times(end, inverse);
  vec3 local_direction = minus(local_end, local_start);
  const float local_length = vec3_length(local_direction);
  // Written as a negation so that a NaN length, as well as zero, ends here before the division.
  if (!(local_length > 0)) return -1;
  local_direction = times(local_direction, 1.0f / local_length);

  float t = 0;
  if (!nearest_triangle_hit(corners, local_start, local_direction, local_length, t)) return -1;

  // The same fraction of the ray in the area's space.
  const vec3 world_step = minus(end, start);
  // Scaling changes lengths but not fractions along a line: t 2.5 of a local length 10 is a
  // quarter, so a 1000 mm ray is hit 250 mm from its start.
  const vec3 hit = plus(start, times(world_step, t / local_length));
  local_position place{hit.x, hit.y, hit.z, cell.area_x, cell.area_y, cell.level};
  if (!wrap_world_position_from_origin(place)) return -1;
  set_place(out.world, place);
  out.mesh_point = plus(local_start, times(local_direction, t));
  return 0;
}

int32_t ray_mesh_hit(const screen_ray& ray, const position_record& reference, const pick_cell& cell,
                     const mat4& object_placement, const mat4& part_placement, const uint8_t signature[16],
                     mesh_hit& out, float x_scale, float y_scale) {
  // Cleared first, so an uncached mesh leaves an empty result and not an earlier hit.
  out = mesh_hit{};
  const mouse_picking_hooks& hooks = picking_hooks();
  std::vector<uint8_t> blob;
  if (!hooks.read_mesh_blob || !hooks.read_mesh_blob(signature, blob)) return -1;
  return ray_mesh_hit_blob(ray, reference, cell, object_placement, part_placement, blob, out, x_scale, y_scale);
}

bool ray_floor_hit(const screen_ray& ray, const position_record& reference, position_record& out) {
  const float lift = float(reference.area_z) * area_span;
  const double sx = ray.start.x, sy = double(ray.start.y) + lift, sz = ray.start.z;
  const double ex = ray.end.x, ey = double(ray.end.y) + lift, ez = ray.end.z;
  // A ray that starts above the floor and climbs, or starts below it and sinks, would meet it only
  // behind its start.
  if (sy > 0 && ey > sy) return false;
  if (sy < 0 && ey < sy) return false;
  const double d = sy - ey;
  // A nearly level ray would divide by almost zero.
  if (std::fabs(d) < 0.0001) return false;
  // The line is not cut at the ray's end: heights 2000 and 1000 with x from 0 to 100 give 2000 *
  // 100 / 1000 = 200.
  local_position place{float((sy * ex - sx * ey) / d), 0.0f, float((sy * ez - sz * ey) / d), reference.area_x,
                       reference.area_y, reference.area_z};
  if (!wrap_world_position_from_origin(place)) return false;
  out = position_record{};
  set_place(out, place);
  return true;
}

bool touch_allowed_by_blockings(const uint32_t world[3]) {
  const own_movement_hooks& hooks = movement_hooks();
  if (!hooks.copy_blockings) return false;
  blocking_entry blockings[blocking_copy_capacity];
  uint32_t count = hooks.copy_blockings(blockings, blocking_copy_capacity);
  // Keeps the loop inside the array should the hook report more entries than it was given room
  // for.
  if (count > blocking_copy_capacity) count = blocking_copy_capacity;
  for (uint32_t i = count; i-- > 0;) {
    const blocking_entry& blocking = blockings[i];
    if ((blocking.options & blocking_touch_inside) == 0) continue;
    if (!inside_touch_box(world, blocking)) return true;
  }
  return false;
}

}  // namespace tavrin
