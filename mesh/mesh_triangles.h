// mesh/mesh_triangles.h: the triangles of a checked mesh container, each
// three corners in point units (1/100 mm) and its group's flag byte, for the
// collision trees of the server's mesh index and of the client.
//
// Two readers share the walk over groups and polygons:
//   ray_index  every group of both lists, except the closed volumes
//              (flag 1), which rays pass into;
//   collision  the groups of the first list only (the second list is drawn
//              but never collides), closed volumes included; a rigged mesh
//              (with skin records) gives no triangle. A flag byte of
//              collision_material_count or more is stored as material 0.
//
// The blob must have passed mesh_blob_check. Pure functions; any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/collision_tree.h"

namespace tavrin {

enum class triangle_use { ray_index, collision };

// The group flag of a closed volume, entered rather than hit.
constexpr uint8_t closed_volume_material = 1;
// Materials the movement steps know; a larger flag collides as material 0.
constexpr uint8_t collision_material_count = 23;

struct mesh_triangles {
  std::vector<working_triangle> triangles;
  bool closed_volume = false;  // some group read has flag 1
};

mesh_triangles mesh_blob_triangles(const uint8_t* blob, uint32_t length, triangle_use use);

}  // namespace tavrin
