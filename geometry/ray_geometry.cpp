/*
 * Builds the collision tree that ray tests search, and measures a built mesh by its byte size and
 * its bounding box. The measuring functions only read the mesh.
 */
#include "geometry/ray_geometry.h"

#include <algorithm>

namespace tavrin {

ray_geometry build_ray_geometry(std::vector<working_triangle> triangles) {
  // The list arrives by value, so the builder works on this function's own vector.
  ray_geometry geometry;
  build_collision_tree(triangles, geometry, working_order::leave);
  return geometry;
}

uint64_t ray_geometry_size(const ray_geometry& geometry) {
  return uint64_t(sizeof(collision_node)) * geometry.nodes.size() +
         uint64_t(sizeof(collision_triangle)) * geometry.triangles.size();
}

bool collision_mesh_box(const built_collision_mesh& mesh, int32_t box_min[3], int32_t box_max[3]) {
  std::fill(box_min, box_min + 3, 0);
  std::fill(box_max, box_max + 3, 0);
  if (mesh.triangles.empty()) return false;
  for (int axis = 0; axis < 3; ++axis) {
    // Seeding from a real corner matters: with corners from 5 to 9, starting at zero would give a
    // minimum of 0.
    box_min[axis] = box_max[axis] = mesh.triangles[0].corners[0][axis];
    for (const collision_triangle& t : mesh.triangles)
      for (const auto& corner : t.corners) {
        box_min[axis] = std::min(box_min[axis], corner[axis]);
        box_max[axis] = std::max(box_max[axis], corner[axis]);
      }
  }
  return true;
}

}  // namespace tavrin
