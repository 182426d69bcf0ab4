// server/world/mesh_geometry_cache.h: the ray geometry of stored meshes,
// built once per mesh signature and shared by every part that uses it.
//
// An entry lives while some part of the area mesh index uses it: acquire
// raises its user count (building the geometry on first use), release
// lowers it, and at 0 the geometry is freed, its size taken off the total
// and the entry removed. The total of the geometry sizes (20 bytes a node,
// 40 a triangle) serves statistics.
//
// The geometry comes from the stored mesh container (kind 0, level 0): its
// ray-index triangles (mesh/mesh_triangles.h). A
// mesh that is not stored or fails the mesh check gives an entry without
// geometry and a trace line; so does a mesh without triangles.
//
// Channel-6 thread only, inside its transaction; no lock.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/ray_geometry.h"

namespace tavrin {

struct mesh_geometry_entry {
  std::array<uint8_t, 16> signature{};
  uint32_t user_count = 0;
  std::unique_ptr<ray_geometry> geometry;  // none: rays miss the part
  int32_t box_min[3] = {};                 // the triangles' own box (1/100 mm)
  int32_t box_max[3] = {};
};

// The entry of the signature with its user count raised, built when new;
// nullptr for the null signature.
mesh_geometry_entry* acquire_mesh_geometry(const uint8_t signature[16]);
// Lowers the user count; at 0 frees the geometry and removes the entry.
// nullptr is ignored.
void release_mesh_geometry(mesh_geometry_entry* entry);

// The sum of the sizes of all cached geometry, in bytes.
uint64_t mesh_geometry_total_bytes();
// Entries in the cache.
size_t mesh_geometry_entry_count();

}  // namespace tavrin
