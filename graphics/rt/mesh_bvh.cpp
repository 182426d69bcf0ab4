/*
 * Builds a bounding volume hierarchy over the triangles of one vertex range and finds where a ray
 * hits them. The build drops triangles that can't be hit, hands the boxes of the rest to build_bvh
 * and stores the triangles in leaf order. A trace walks the nodes with a small stack, testing
 * boxes by slabs and leaf triangles by Moller-Trumbore. Both tests read the ray's current tmax,
 * which shrinks with each accepted hit, so later nodes and triangles must be at least as near.
 * prepare_object_ray must have filled the ray's inverse before trace_mesh runs.
 */
#include "graphics/rt/mesh_bvh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

// A position is checked against index_count before the index is read, and the resulting vertex
// against vertex_count before the vertex is read. Without indices the position is the vertex
// number itself.
bool corner_of(const mesh_range& r, uint32_t position, float out[3]) {
  uint32_t vertex = position;
  if (r.indices) {
    if (position >= r.index_count) return false;
    vertex = r.indices[position];
  }
  if (vertex >= r.vertex_count) return false;
  std::memcpy(out, r.vertices + size_t(vertex) * mesh_vertex_stride, 12);
  return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

bool make_triangle(const mesh_range& r, uint32_t primitive, bvh_triangle& t, bvh_box& box) {
  float c[3][3];
  // Summed in 64 bits so that a large first can't wrap round to a low, seemingly valid position;
  // corners beyond 32 bits reject the triangle.
  uint64_t base = uint64_t(r.first) + 3ull * primitive;
  for (uint32_t k = 0; k < 3; ++k)
    if (base + k > 0xFFFFFFFFull || !corner_of(r, uint32_t(base + k), c[k])) return false;
  for (int a = 0; a < 3; ++a) {
    t.v0[a] = c[0][a];
    t.e1[a] = c[1][a] - c[0][a];
    t.e2[a] = c[2][a] - c[0][a];
  }
  float n[3] = {t.e1[1] * t.e2[2] - t.e1[2] * t.e2[1], t.e1[2] * t.e2[0] - t.e1[0] * t.e2[2],
                t.e1[0] * t.e2[1] - t.e1[1] * t.e2[0]};
  float n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // The negated comparison also rejects NaN. Because n2 is the squared length of the normal, tiny
  // triangles go too: edges of 1e-12 give a normal near 1e-24, whose square underflows to 0.
  if (!(n2 > 0) || !std::isfinite(n2)) return false;
  t.primitive = primitive;
  box = bvh_empty_box();
  for (auto& corner : c) bvh_box_grow(box, corner);
  return true;
}

// Slab test; the entry distance, or a negative value for a miss.
inline bool box_hit(const bvh_node& n, const object_ray& r, float& entry) {
  // The interval starts as the ray's own range, so entry is never below tmin and a box beyond the
  // current tmax misses. The return value tells hit from miss; entry is written either way.
  float t0 = r.tmin, t1 = r.tmax;
  for (int a = 0; a < 3; ++a) {
    float near_t = (n.lo[a] - r.origin[a]) * r.inverse[a];
    float far_t = (n.hi[a] - r.origin[a]) * r.inverse[a];
    if (near_t > far_t) std::swap(near_t, far_t);
    // A zero direction component with the origin on a slab plane gives 0 * infinity, which is NaN.
    // Comparisons with NaN are false, so such a bound leaves the interval as it was.
    t0 = near_t > t0 ? near_t : t0;
    t1 = far_t < t1 ? far_t : t1;
  }
  entry = t0;
  return t0 <= t1;
}

// Moller-Trumbore; det > 0 is a front face (corners clockwise along the ray).
inline bool triangle_hit(const bvh_triangle& tri, const object_ray& r, float& t, float& u, float& v, bool& front) {
  const float* d = r.direction;
  float p[3] = {d[1] * tri.e2[2] - d[2] * tri.e2[1], d[2] * tri.e2[0] - d[0] * tri.e2[2],
                d[0] * tri.e2[1] - d[1] * tri.e2[0]};
  float det = tri.e1[0] * p[0] + tri.e1[1] * p[1] + tri.e1[2] * p[2];
  // A det of 0 means the ray runs parallel to the triangle's plane, and the division below would
  // have no finite result.
  if (det == 0 || !std::isfinite(det)) return false;
  front = det > 0;
  // Bit 0x10 drops back faces and bit 0x20 drops front faces; with neither set both sides can be
  // hit.
  if ((r.flags & 0x10) && !front) return false;
  if ((r.flags & 0x20) && front) return false;
  float inv = 1.0f / det;
  float s[3] = {r.origin[0] - tri.v0[0], r.origin[1] - tri.v0[1], r.origin[2] - tri.v0[2]};
  u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
  if (!(u >= 0 && u <= 1)) return false;
  float q[3] = {s[1] * tri.e1[2] - s[2] * tri.e1[1], s[2] * tri.e1[0] - s[0] * tri.e1[2],
                s[0] * tri.e1[1] - s[1] * tri.e1[0]};
  v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
  if (!(v >= 0 && u + v <= 1)) return false;
  t = (tri.e2[0] * q[0] + tri.e2[1] * q[1] + tri.e2[2] * q[2]) * inv;
  return t >= r.tmin && t <= r.tmax;
}

}  // namespace

// Leftover vertices are ignored: a count of 8 gives two triangles. A triangle's place in kept
// equals its box's place in boxes, which is what lets layout.order index kept below.
mesh_bvh build_mesh_bvh(const mesh_range& range, bvh_quality quality) {
  mesh_bvh mesh;
  std::vector<bvh_triangle> kept;
  std::vector<bvh_box> boxes;
  uint32_t primitives = range.count / 3;
  kept.reserve(primitives);
  boxes.reserve(primitives);
  for (uint32_t p = 0; p < primitives; ++p) {
    bvh_triangle t;
    bvh_box box;
    if (!make_triangle(range, p, t, box)) continue;
    kept.push_back(t);
    boxes.push_back(box);
    bvh_box_merge(mesh.bounds, box);
  }
  bvh_layout layout = build_bvh(boxes, quality);
  mesh.nodes = std::move(layout.nodes);
  mesh.triangles.reserve(kept.size());
  // Leaves name a run of consecutive triangles, so they are stored in the builder's order; each
  // keeps its number within the range in primitive.
  for (uint32_t item : layout.order) mesh.triangles.push_back(kept[item]);
  return mesh;
}

// Call it again whenever direction changes. A zero component becomes an infinity, which the slab
// test copes with.
void prepare_object_ray(object_ray& r) {
  for (int a = 0; a < 3; ++a) r.inverse[a] = 1.0f / r.direction[a];
}

bool trace_mesh(const mesh_bvh& mesh, object_ray& ray, uint32_t instance, const hit_filter* filter, ray_hit& hit) {
  if (mesh.nodes.empty()) return false;
  bool first_hit_ends = ray.flags & ray_flag_accept_first_hit_and_end_search;
  bool found = false;
  // Nodes to visit with their entry distance: one whose entry lies beyond
  // the nearest hit found since it was pushed is skipped.
  uint32_t stack[max_bvh_depth + 1];
  // An inner node takes one entry off and puts at most two back, so the stack grows by at most one
  // per level; max_bvh_depth + 1 entries suffice while the tree keeps to that depth.
  float entries[max_bvh_depth + 1];
  uint32_t top = 0;
  float entry = 0;
  if (!box_hit(mesh.nodes[0], ray, entry)) return false;
  stack[top] = 0;
  entries[top++] = entry;
  while (top > 0) {
    --top;
    if (entries[top] > ray.tmax) continue;
    const bvh_node& n = mesh.nodes[stack[top]];
    // A count of 0 marks an inner node, whose children sit side by side at first and first + 1.
    if (n.count == 0) {
      float left_entry = 0, right_entry = 0;
      bool left = box_hit(mesh.nodes[n.first], ray, left_entry);
      bool right = box_hit(mesh.nodes[n.first + 1], ray, right_entry);
      if (left && right) {
        // The farther child is pushed first so that the nearer is popped next. With entries 2
        // (left) and 5 (right), a hit at t = 3 in the left child makes the right one fail the tmax
        // check when popped.
        bool right_first = right_entry < left_entry;
        stack[top] = right_first ? n.first : n.first + 1;
        entries[top++] = right_first ? left_entry : right_entry;
        stack[top] = right_first ? n.first + 1 : n.first;
        entries[top++] = right_first ? right_entry : left_entry;
      } else if (left) {
        stack[top] = n.first;
        entries[top++] = left_entry;
      } else if (right) {
        stack[top] = n.first + 1;
        entries[top++] = right_entry;
      }
      continue;
    }
    for (uint32_t i = 0; i < n.count; ++i) {
      const bvh_triangle& tri = mesh.triangles[n.first + i];
      ray_hit candidate;
      if (!triangle_hit(tri, ray, candidate.t, candidate.u, candidate.v, candidate.front_face)) continue;
      candidate.instance = instance;
      candidate.primitive = tri.primitive;
      // A rejected candidate changes neither hit nor ray.tmax, so triangles behind it can still be
      // found.
      if (filter && filter->accept && !filter->accept(filter->context, candidate)) continue;
      hit = candidate;
      // Shortening the ray makes the last accepted hit the nearest one. Since tmax is inclusive, a
      // later triangle at exactly the same t replaces the earlier one.
      ray.tmax = candidate.t;
      found = true;
      if (first_hit_ends) return true;
    }
  }
  return found;
}

}  // namespace tavrin
