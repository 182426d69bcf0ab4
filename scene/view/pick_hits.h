// scene/view/pick_hits.h: where a pick ray meets the world: the nearest
// hit on a mesh container's triangles, the floor of a level, and the
// blockings' rule on touches.
//
// Rays come in the local coordinates (millimetres, x east, y up, z north)
// of a reference place's area, the camera's for the 3D view.
//
// Render thread (the mesh is read through the picking hooks).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/gl/view_tests.h"
#include "scene/movement/position_record.h"

namespace tavrin {

// The cell of an object: area bytes and level.
struct pick_cell {
  uint8_t area_x = 0, area_y = 0;
  int8_t level = 0;
};

// The result of ray_mesh_hit.
struct mesh_hit {
  bool skinned = false;   // the container carries skin records
  position_record world;  // the hit in the object's cell (wrapped)
  vec3 mesh_point;        // the hit in the part's own coordinates
};

// Whether a mesh container is rigged: at least 57 bytes, version 0 or 1,
// and some skin record in the header's or the extension's count.
bool test_mesh_blob_kind(std::span<const uint8_t> blob);

// The triangles of every polygon of a mesh container, corners in
// millimetres of the mesh's own space; false when the container fails its
// consistency check.
bool mesh_blob_triangle_corners(std::span<const uint8_t> blob, std::vector<vec3>& corners);

// The nearest one-sided hit of a ray with triangles (three corners each):
// t in [0, length]; false when no triangle is hit.
bool nearest_triangle_hit(std::span<const vec3> corners, const vec3& start, const vec3& direction,
                          float length, float& t);

// 0 on a hit, -1 when the mesh is not in the cache (or broken) or the ray
// misses. The part's frame maps part coordinates into the object's area:
// part placement, then object placement (row-vector matrices). The x and
// y components of the frame's axes are multiplied by the scales (screen
// attachments; 1 and 1 in the 3D view). `out.skinned` is set whenever the
// container is read, hit or not.
int32_t ray_mesh_hit(const screen_ray& ray, const position_record& reference, const pick_cell& cell,
                     const mat4& object_placement, const mat4& part_placement, const uint8_t signature[16],
                     mesh_hit& out, float x_scale, float y_scale);

// The same on a container already read (benchmarks and tests).
int32_t ray_mesh_hit_blob(const screen_ray& ray, const position_record& reference, const pick_cell& cell,
                          const mat4& object_placement, const mat4& part_placement, std::span<const uint8_t> blob,
                          mesh_hit& out, float x_scale, float y_scale);

// The floor y = 0 of the reference's level met by the ray's line (not
// limited to the segment); false when the ray runs away from it or along it.
bool ray_floor_hit(const screen_ray& ray, const position_record& reference, position_record& out);

// True when the touch at the world position (24.8 fixed point, east,
// north, up) is blocked: some blocking with option bit 0x400 does not hold
// it in its box, or its object is not in view.
bool touch_allowed_by_blockings(const uint32_t world[3]);

constexpr uint32_t blocking_touch_inside = 0x400;

}  // namespace tavrin
