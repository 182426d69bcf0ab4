// geometry/ray_geometry.h: the searchable mesh structure that ray tests walk:
// a collision tree (geometry/collision_tree.h) over a list of triangles, each
// three corners of three i32 and a flag byte. Its size counts 20 bytes per
// node and 40 per triangle.
//
// Any thread; the result is owned by the caller.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/collision_tree.h"

namespace tavrin {

using ray_geometry = built_collision_mesh;

// Builds the geometry of the triangles (material = the flag byte).
ray_geometry build_ray_geometry(std::vector<working_triangle> triangles);

// 20 x nodes + 40 x triangles.
uint64_t ray_geometry_size(const ray_geometry& geometry);

// The minimum and maximum of every corner coordinate of every triangle:
// false with a zero box when there is no triangle.
bool collision_mesh_box(const built_collision_mesh& mesh, int32_t box_min[3], int32_t box_max[3]);

}  // namespace tavrin
