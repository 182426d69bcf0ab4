/*
 * Turns a mesh blob into a flat triangle list for one use. mesh_blob_triangles reads the layout,
 * groups and points, then draws polygons from a single forward reader, group by group. The
 * triangulation of a polygon gives point numbers in threes, which add_polygon_triangles resolves
 * to coordinates and tags with the group's material.
 */
#include "mesh/mesh_triangles.h"

#include <span>

#include "mesh/mesh_blob_layout.h"
#include "mesh/mesh_polygons.h"
#include "mesh/triangulation.h"

namespace tavrin {

namespace {

void add_polygon_triangles(std::span<const uint32_t> corners, std::span<const mesh_point> points,
                           uint8_t material, std::vector<working_triangle>& out) {
  // Adding to t rather than subtracting from the size keeps an empty span from wrapping; 7 corners
  // would give two triangles and leave the last number out.
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    working_triangle w;
    for (int c = 0; c < 3; ++c) {
      const mesh_point& p = points[corners[t + c]];
      w.corners[c][0] = p.x, w.corners[c][1] = p.y, w.corners[c][2] = p.z;
    }
    w.material = material;
    out.push_back(w);
  }
}

bool group_is_read(const mesh_group_view& group, triangle_use use) {
  if (use == triangle_use::collision) return group.list1;
  return group.flags != closed_volume_material;
}

// For collision 22 is kept and 23 becomes 0; for ray_index the byte passes unchanged.
uint8_t triangle_material(uint8_t flags, triangle_use use) {
  if (use == triangle_use::collision && flags >= collision_material_count) return 0;
  return flags;
}

}  // namespace

mesh_triangles mesh_blob_triangles(const uint8_t* blob, uint32_t length, triangle_use use) {
  mesh_triangles out;
  mesh_layout layout;
  // A failed layout gives the same empty result as a mesh without groups.
  if (!mesh_blob_layout(blob, length, layout)) return out;
  if (use == triangle_use::collision && mesh_skin_total(layout.header, layout.extension) > 0) return out;
  const std::vector<mesh_group_view> groups = mesh_blob_groups(blob, layout);
  if (groups.empty()) return out;
  const std::vector<mesh_point> points = mesh_blob_points(blob, layout);
  // Room for every polygon's triangles: corners + 2 contours - 4 polygons.
  out.triangles.reserve(size_t(mesh_corner_total(layout.header, layout.extension) +
                               2 * uint64_t(layout.header.contour_count) -
                               4 * uint64_t(layout.header.polygon_count)));
  polygon_triangulator triangulator(points.size());
  mesh_polygon_reader reader(blob, layout);
  mesh_polygon_view polygon;
  for (const mesh_group_view& group : groups) {
    if (use == triangle_use::collision && !group.list1) break;  // list 2 follows list 1
    const bool read = group_is_read(group, use);
    // group_is_read refuses flag 1 for ray_index, so closed_volume can become true for collision
    // alone.
    if (read && group.flags == closed_volume_material) out.closed_volume = true;
    const uint8_t material = triangle_material(group.flags, use);
    // The count is tested before next(), or the loop would swallow the first polygon of the
    // following group. Groups that are not read still pull their polygons, which keeps the reader
    // in step.
    for (uint32_t i = 0; i < group.polygon_count && reader.next(polygon); ++i)
      if (read) add_polygon_triangles(triangulator.triangulate(points, polygon), points, material, out.triangles);
  }
  return out;
}

}  // namespace tavrin
