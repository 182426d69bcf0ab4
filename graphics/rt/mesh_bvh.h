// graphics/rt/mesh_bvh.h: the bottom-level structure of one draw's
// triangles (a vertex buffer and a range of it) and the ray test against
// it, in the mesh's own coordinates.
//
// Triangle k of a range is made of vertices first + 3k .. first + 3k + 2,
// read through the index buffer when there is one (indices address the
// whole vertex buffer). Triangles of zero area, with a corner that is not
// finite, or with an index outside the vertex buffer are left out: a ray
// never hits them. The structure keeps its own copy of the corners, so it
// does not depend on the buffer once built.
//
// Threads: built on one thread; traced from many at once (const).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/rt/bvh_build.h"
#include "graphics/rt/ray_scene.h"

namespace tavrin {

constexpr uint32_t mesh_vertex_stride = 48;

struct bvh_triangle {
  float v0[3];
  float e1[3];  // v1 - v0
  float e2[3];  // v2 - v0
  uint32_t primitive;
};
static_assert(sizeof(bvh_triangle) == 40);

struct mesh_bvh {
  std::vector<bvh_node> nodes;
  std::vector<bvh_triangle> triangles;  // leaf order
  bvh_box bounds = bvh_empty_box();
  size_t bytes() const { return nodes.size() * sizeof(bvh_node) + triangles.size() * sizeof(bvh_triangle); }
};

// The triangles of a range; positions are the first 12 bytes of each
// 48-byte vertex. indices: null for a non-indexed range.
struct mesh_range {
  const uint8_t* vertices = nullptr;
  uint32_t vertex_count = 0;
  const uint32_t* indices = nullptr;
  uint32_t index_count = 0;
  uint32_t first = 0, count = 0;  // vertices, or indices when indexed
};

mesh_bvh build_mesh_bvh(const mesh_range& range, bvh_quality quality);

// A ray in the mesh's coordinates, with what the traversal needs of it.
struct object_ray {
  float origin[3];
  float direction[3];
  float inverse[3];
  float tmin, tmax;
  uint32_t flags;
};
void prepare_object_ray(object_ray& ray);

// Tests the ray against the mesh; a nearer accepted hit lowers ray.tmax and
// fills hit (instance set by the caller). With first-hit flags it stops at
// the first accepted hit. Returns whether a hit was taken.
bool trace_mesh(const mesh_bvh& mesh, object_ray& ray, uint32_t instance, const hit_filter* filter, ray_hit& hit);

}  // namespace tavrin
