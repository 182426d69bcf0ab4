/*
 * Builds the hierarchy over a frame's placed meshes and answers ray queries against it. The build
 * drops unusable instances, stores the inverse transform of each remaining one and sorts them into
 * leaf order. A query walks the boxes in world space, carries the ray into each candidate mesh's
 * coordinates and shrinks its far limit with every hit. Queries change no member, but a build
 * replaces them all and must be finished before queries start.
 */
#include "graphics/rt/scene_bvh.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

void transform_point(const float m[12], const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
}

// Leaves out the translation, as a direction has no position. The result is not normalised, which
// keeps t the same in both spaces.
void transform_vector(const float m[12], const float v[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4] * v[0] + m[r * 4 + 1] * v[1] + m[r * 4 + 2] * v[2];
}

// Boxes the eight transformed corners of the mesh bounds. The bits of the corner number choose
// high or low per axis: corner 5 takes high x, low y, high z.
bvh_box world_box(const scene_instance& in) {
  bvh_box box = bvh_empty_box();
  const bvh_box& b = in.mesh->bounds;
  for (int corner = 0; corner < 8; ++corner) {
    float p[3] = {corner & 1 ? b.hi[0] : b.lo[0], corner & 2 ? b.hi[1] : b.lo[1], corner & 4 ? b.hi[2] : b.lo[2]};
    float w[3];
    transform_point(in.transform, p, w);
    bvh_box_grow(box, w);
  }
  return box;
}

bool finite_box(const bvh_box& b) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(b.lo[a]) || !std::isfinite(b.hi[a])) return false;
  return true;
}

// Narrows [tmin, tmax] by the span the ray spends between each pair of planes. With origin 0,
// direction 0.5 and planes at 2 and 4, inv is 2 and the span is 4 to 8. A NaN bound, from 0 times
// infinity, fails its comparison and leaves that end unchanged. The entry is tmin when the ray
// starts inside.
inline bool box_hit(const bvh_node& n, const float o[3], const float inv[3], float tmin, float tmax, float& entry) {
  float t0 = tmin, t1 = tmax;
  for (int a = 0; a < 3; ++a) {
    float near_t = (n.lo[a] - o[a]) * inv[a];
    float far_t = (n.hi[a] - o[a]) * inv[a];
    if (near_t > far_t) std::swap(near_t, far_t);
    t0 = near_t > t0 ? near_t : t0;
    t1 = far_t < t1 ? far_t : t1;
  }
  entry = t0;
  return t0 <= t1;
}

}  // namespace

// Divides the cofactors by the determinant, then turns the translation back through the inverse. A
// scale of 2 with an x translation of 6 becomes 0.5 and -3. On false, out may be partly written.
bool invert_transform(const float m[12], float out[12]) {
  float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  float det = a * c00 + b * c01 + c * c02;
  if (det == 0 || !std::isfinite(det)) return false;
  float s = 1.0f / det;
  float r[9] = {c00 * s, (c * h - b * i) * s, (b * f - c * e) * s,
                c01 * s, (a * i - c * g) * s, (c * d - a * f) * s,
                c02 * s, (b * g - a * h) * s, (a * e - b * d) * s};
  float t[3] = {m[3], m[7], m[11]};
  for (int row = 0; row < 3; ++row) {
    out[row * 4] = r[row * 3];
    out[row * 4 + 1] = r[row * 3 + 1];
    out[row * 4 + 2] = r[row * 3 + 2];
    out[row * 4 + 3] = -(r[row * 3] * t[0] + r[row * 3 + 1] * t[1] + r[row * 3 + 2] * t[2]);
  }
  // A tiny determinant can overflow its reciprocal, and the translation plays no part in the
  // determinant, so the result is tested as well.
  for (int k = 0; k < 12; ++k)
    if (!std::isfinite(out[k])) return false;
  return true;
}

void scene_bvh::clear() {
  instances_.clear();
  placed_.clear();
  nodes_.clear();
}

void scene_bvh::build(std::vector<scene_instance> instances) {
  clear();
  // The instances are kept because each placed record holds a bare mesh pointer; their shared
  // pointers keep those meshes alive.
  instances_ = std::move(instances);
  std::vector<bvh_box> boxes;
  std::vector<placed> kept;
  for (const scene_instance& in : instances_) {
    if (!in.mesh || in.mesh->triangles.empty()) continue;
    placed p{};
    if (!invert_transform(in.transform, p.inverse)) continue;
    bvh_box box = world_box(in);
    if (!finite_box(box)) continue;
    p.instance_id = in.instance_id;
    p.mask = in.mask;
    p.mesh = in.mesh.get();
    kept.push_back(p);
    boxes.push_back(box);
  }
  bvh_layout layout = build_bvh(boxes, bvh_quality::fast_build);
  nodes_ = std::move(layout.nodes);
  placed_.reserve(kept.size());
  // Copied in the order of the layout, so a leaf's first and count index placed_ directly.
  for (uint32_t item : layout.order) placed_.push_back(kept[item]);
}

size_t scene_bvh::bytes() const {
  size_t total = nodes_.size() * sizeof(bvh_node) + placed_.size() * sizeof(placed);
  return total + instances_.size() * sizeof(scene_instance);
}

bool scene_bvh::query(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                      uint32_t flags, const hit_filter* filter, ray_hit& hit) const {
  // Written as a negation so that a NaN limit is refused too.
  if (nodes_.empty() || !(tmin <= tmax)) return false;
  float inv[3] = {1.0f / direction[0], 1.0f / direction[1], 1.0f / direction[2]};
  bool first_hit_ends = flags & ray_flag_accept_first_hit_and_end_search;
  bool found = false;
  // An interior node pops one entry and pushes at most two, so the stack grows by at most one for
  // each level descended.
  uint32_t stack[max_bvh_depth + 1];
  float entries[max_bvh_depth + 1];
  uint32_t top = 0;
  float entry = 0;
  if (!box_hit(nodes_[0], origin, inv, tmin, tmax, entry)) return false;
  stack[top] = 0;
  entries[top++] = entry;
  while (top > 0) {
    --top;
    if (entries[top] > tmax) continue;  // beyond the nearest hit found since the push
    const bvh_node& n = nodes_[stack[top]];
    if (n.count == 0) {
      float le = 0, re = 0;
      bool left = box_hit(nodes_[n.first], origin, inv, tmin, tmax, le);
      bool right = box_hit(nodes_[n.first + 1], origin, inv, tmin, tmax, re);
      if (left && right) {
        // The nearer child is pushed last and so visited first. With entries 3 and 5, a hit at 4
        // in the nearer child lets the other be dropped unopened.
        bool right_first = re < le;
        stack[top] = right_first ? n.first : n.first + 1;
        entries[top++] = right_first ? le : re;
        stack[top] = right_first ? n.first + 1 : n.first;
        entries[top++] = right_first ? re : le;
      } else if (left) {
        stack[top] = n.first;
        entries[top++] = le;
      } else if (right) {
        stack[top] = n.first + 1;
        entries[top++] = re;
      }
      continue;
    }
    for (uint32_t i = 0; i < n.count; ++i) {
      const placed& p = placed_[n.first + i];
      if ((p.mask & mask) == 0) continue;
      object_ray ray;
      transform_point(p.inverse, origin, ray.origin);
      transform_vector(p.inverse, direction, ray.direction);
      prepare_object_ray(ray);
      ray.tmin = tmin;
      ray.tmax = tmax;
      ray.flags = flags;
      if (!trace_mesh(*p.mesh, ray, p.instance_id, filter, hit)) continue;
      found = true;
      // Later boxes and meshes are only searched up to this hit, so a later hit replaces it only
      // within that limit.
      tmax = ray.tmax;
      if (first_hit_ends) return true;
    }
  }
  return found;
}

bool scene_bvh::closest_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                            uint32_t ray_flags, const hit_filter* filter, ray_hit& hit) const {
  return query(origin, direction, tmin, tmax, mask, ray_flags, filter, hit);
}

// Ends at the first accepted hit, which need not be the nearest.
bool scene_bvh::any_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                        uint32_t ray_flags, const hit_filter* filter, ray_hit& hit) const {
  return query(origin, direction, tmin, tmax, mask, ray_flags | ray_flag_accept_first_hit_and_end_search, filter, hit);
}

}  // namespace tavrin
