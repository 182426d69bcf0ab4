// scene/collision/collision_mesh_builder.h: the collision form of a mesh
// container, built on the download thread and handed to the render thread
// as a collision_mesh_built record.
//
// The triangles are the collision triangles of mesh/mesh_triangles.h (first
// group list, materials per group), sorted into the collision tree of
// geometry/collision_tree.h; the box is every corner's minimum and maximum.
// A blob that fails the mesh check is refused with a trace line and gives a
// record without geometry, so the objects waiting for it are still placed.
//
// Threads: the builders touch no shared state; the record queue has its own
// lock (any thread pushes, the render thread takes).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/collision_tree.h"

namespace tavrin {

using mesh_signature = std::array<uint8_t, 16>;

struct collision_mesh_built {
  mesh_signature signature{};
  std::unique_ptr<built_collision_mesh> mesh;  // never null once built
  int32_t box_min[3] = {};                     // 1/100 mm; zero without triangles
  int32_t box_max[3] = {};
  uint8_t closed_volume = 0;  // some group of the first list has material 1
  uint8_t has_geometry = 0;   // at least one triangle
};

// The record of one blob (no queue involved).
collision_mesh_built build_collision_mesh(const mesh_signature& signature, const uint8_t* blob, size_t size);

// The download thread's entry for a container: kind 0 builds and pushes one
// record; any other kind does nothing.
void build_collision_mesh_from_container(uint8_t kind, const mesh_signature& signature, const uint8_t* blob,
                                         size_t size);

void push_collision_mesh_built(collision_mesh_built record);
std::vector<collision_mesh_built> take_collision_mesh_records();

}  // namespace tavrin
