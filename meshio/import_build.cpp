// meshio/import_build.cpp: points, triangle orientation and polygons with
// the quad merge.
#include "meshio/import_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "foundation/program_error.h"
#include "mesh/model/meshed_materials.h"
#include "meshio/large_vector.h"

namespace tavrin {

namespace {

constexpr double model_range_metres = 32.767;
constexpr double units_per_metre = 100000.0;
constexpr uint32_t no_partner = 0xFFFFFFFF;
constexpr uint32_t polygon_lookahead = 8;  // triangles whose edge lists are loaded ahead

int32_t round_half_even(double v) { return int32_t(std::nearbyint(v)); }

double squared_distance(const float a[3], const float b[3]) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = double(a[i]) - double(b[i]);
    s += d * d;
  }
  return s;
}

void rotate_corners(import_triangle& t, int first) {
  const import_triangle old = t;
  for (int c = 0; c < 3; ++c) {
    const int from = (first + c) % 3;
    t.points[c] = old.points[from];
    t.uvs[c] = old.uvs[from];
  }
}

bool same_uv(const std::vector<import_uv>& uvs, uint32_t a, uint32_t b) {
  return a == b || std::memcmp(&uvs[a], &uvs[b], sizeof(import_uv)) == 0;
}

bool distinct_points(const import_triangle& t) {
  return t.points[0] != t.points[1] && t.points[1] != t.points[2] && t.points[0] != t.points[2];
}

// A triangle's normal before its division by its length: the cross product
// of two edges and its length, in millimetres, as the unit normal takes them.
struct raw_normal {
  double n[3];
  double length;
};

raw_normal raw_triangle_normal(const meshed_model& m, const uint32_t points[3]) {
  const auto p0 = meshed_get_point_scene(m, int32_t(points[0]));
  const auto p1 = meshed_get_point_scene(m, int32_t(points[1]));
  const auto p2 = meshed_get_point_scene(m, int32_t(points[2]));
  const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  raw_normal r{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}, 0};
  r.length = std::sqrt(r.n[0] * r.n[0] + r.n[1] * r.n[1] + r.n[2] * r.n[2]);
  return r;
}

constexpr double degenerate_length = 0.001;
constexpr double match_cosine = 0.866;

std::array<float, 3> unit_of(const raw_normal& r) {
  if (r.length < degenerate_length) return {0, 0, 0};
  return {float(r.n[0] / r.length), float(r.n[1] / r.length), float(r.n[2] / r.length)};
}

// normals_match of the two unit normals, mostly decided without making
// them: the float unit normals' dot product lies within 2e-7 of the cosine
// of the angle between the raw normals, so a cosine further than 1e-5 from
// the limit gives the same answer, and only one closer than that is decided
// by the unit normals themselves. A degenerate triangle's zero normal
// matches nothing, as its dot product 0 is below the limit.
bool raw_normals_match(const raw_normal& a, const raw_normal& b) {
  constexpr double margin = 1e-5;
  if (a.length < degenerate_length || b.length < degenerate_length) return false;
  const double dot = a.n[0] * b.n[0] + a.n[1] * b.n[1] + a.n[2] * b.n[2];
  const double lengths = a.length * b.length;
  if (dot >= (match_cosine + margin) * lengths) return true;
  if (dot <= (match_cosine - margin) * lengths) return false;
  return normals_match(unit_of(a), unit_of(b));
}

// The triangle t being merged, with its raw normal made when a neighbour
// first needs it.
struct merging_triangle {
  const meshed_model& m;
  const import_triangle t;
  raw_normal normal{};
  bool has_normal = false;

  const raw_normal& raw() {
    if (!has_normal) {
      normal = raw_triangle_normal(m, t.points);
      has_normal = true;
    }
    return normal;
  }
};

bool is_partner(const meshed_model& m, const std::vector<import_uv>& uvs, merging_triangle& merging,
                const import_triangle& u) {
  const import_triangle& t = merging.t;
  return u.points[2] == t.points[1] && u.points[1] == t.points[2] && same_uv(uvs, u.uvs[2], t.uvs[1]) &&
         same_uv(uvs, u.uvs[1], t.uvs[2]) && u.material == t.material && distinct_points(u) &&
         u.points[0] != t.points[0] && raw_normals_match(merging.raw(), raw_triangle_normal(m, u.points));
}

// The unprocessed triangles by their edge from corner 2 to corner 1, each
// with its positions in the array in ascending order, so the search for a
// partner looks only at triangles that share the edge yet finds the same
// first partner as a scan of the whole rest of the array would.
//
// Flat arrays rather than a map of sets, about 8 bytes a triangle: each
// edge's positions form a singly linked list in ascending order, and an
// open-addressing table holds the first position of each list. The table
// keeps no edges: a list's edge is that of the triangle at its first
// position, since every listed position holds a triangle of its list's edge
// whenever the table is searched. A slot's spare high bits (positions take
// 20) hold a tag from the edge's hash, so a search reads the triangle of a
// slot only when the tags agree. A list that empties leaves a `gone` slot
// (no list is added after the start). The build removes the triangles in
// ascending order, so the one removed is nearly always a list's first; a
// partner further down its list is unlinked by a walk no longer than the
// one that found it.
class edge_index {
 public:
  explicit edge_index(const std::vector<import_triangle>& triangles)
      : triangles_(triangles) {
    assign_for_filling(next_, triangles.size(), none);
    assign_for_filling(slots_, std::max<size_t>(16, triangles.size() + triangles.size() / 4), none);
    if (triangles.size() >= gone_position) tag_mask_ = 0;  // more positions than 20 bits hold: no tags
    for (uint32_t j = uint32_t(triangles.size()); j-- > 0;) {
      if (j >= lookahead) prefetch_list(key_of(triangles[j - lookahead]));
      const uint64_t key = key_of(triangles[j]);
      uint32_t& slot = slots_[slot_of(key)];
      if (slot != none) next_[j] = position_of(slot);
      slot = tag_of(key) | j;
    }
  }

  void remove(const import_triangle& t, uint32_t at) {
    uint32_t& slot = slots_[slot_of(key_of(t))];
    if (slot == none || slot == gone) return;
    const uint32_t first = position_of(slot);
    if (first == at) {
      slot = next_[at] == none ? gone : (slot & tag_mask_) | next_[at];
    } else {
      unlink_after_first(first, at);
    }
    next_[at] = none;
  }

  // The triangle at `from`, listed, now lies at `to`, which is not listed
  // and not before it.
  void move(const import_triangle& t, uint32_t from, uint32_t to) {
    uint32_t& slot = slots_[slot_of(key_of(t))];
    if (slot == none || slot == gone) return;
    const uint32_t tag = slot & tag_mask_;
    uint32_t first = position_of(slot);
    if (first == from) first = next_[from] == none ? to : next_[from];
    else unlink_after_first(first, from);
    next_[from] = none;
    if (first != to) {
      // After the last listed position below `to`.
      uint32_t k = first;
      if (k > to) {
        next_[to] = k;
        first = to;
      } else {
        while (next_[k] != none && next_[k] < to) k = next_[k];
        next_[to] = next_[k];
        next_[k] = to;
      }
    }
    slot = tag | first;
  }

  // Starts loading the slots where t's lists are looked up, a few
  // triangles before they are.
  void prefetch(const import_triangle& t) const {
    prefetch_list(key_of(t));
    prefetch_list(uint64_t(t.points[1]) << 32 | t.points[2]);
  }

  // Calls `visit` with the positions, ascending, of the triangles whose edge
  // 2 -> 1 runs from a to b, until it returns true.
  template <typename F>
  void for_edge(uint32_t a, uint32_t b, F visit) const {
    const uint32_t slot = slots_[slot_of(uint64_t(a) << 32 | b)];
    if (slot == none || slot == gone) return;
    for (uint32_t k = position_of(slot); k != none; k = next_[k])
      if (visit(k)) return;
  }

 private:
  static constexpr uint32_t none = 0xFFFFFFFF;
  static constexpr uint32_t gone = 0xFFFFFFFE;
  static constexpr uint32_t position_bits = 20;
  // No position reaches it, so a tagged slot is never `none` or `gone`.
  static constexpr uint32_t gone_position = (uint32_t(1) << position_bits) - 2;
  static constexpr uint32_t lookahead = 16;

  static uint64_t key_of(const import_triangle& t) { return uint64_t(t.points[2]) << 32 | t.points[1]; }

  uint32_t tag_of(uint64_t key) const { return uint32_t((key * 0xC2B2AE3D27D4EB4Full) >> 32) & tag_mask_; }
  uint32_t position_of(uint32_t slot) const { return slot & ~tag_mask_; }

  // Unlinks `at` from the list that starts at `first`, when it is there.
  void unlink_after_first(uint32_t first, uint32_t at) {
    for (uint32_t k = first; next_[k] != none; k = next_[k]) {
      if (next_[k] == at) {
        next_[k] = next_[at];
        return;
      }
    }
  }

  // The slot of the list of `key`, or the empty slot where it would go. The
  // table holds a quarter more slots than triangles, any number of them: the
  // hash's top 32 bits are scaled onto the slots.
  size_t home_of(uint64_t key) const { return size_t(((key * 0x9E3779B97F4A7C15ull) >> 32) * slots_.size() >> 32); }
  void prefetch_list(uint64_t key) const { __builtin_prefetch(&slots_[home_of(key)]); }

  size_t slot_of(uint64_t key) const {
    const size_t size = slots_.size();
    const uint32_t tag = tag_of(key);
    size_t at = home_of(key);
    while (true) {
      const uint32_t slot = slots_[at];
      if (slot == none) return at;
      if (slot != gone && (slot & tag_mask_) == tag && key_of(triangles_[position_of(slot)]) == key) return at;
      at = at + 1 == size ? 0 : at + 1;
    }
  }

  const std::vector<import_triangle>& triangles_;
  std::vector<uint32_t> slots_;  // tag | first position
  std::vector<uint32_t> next_;
  uint32_t tag_mask_ = ~((uint32_t(1) << position_bits) - 1);
};

}  // namespace

void build_import_points(meshed_model& m, const std::vector<import_point>& points) {
  double largest = 0;
  for (const import_point& p : points) {
    for (float c : p.position) largest = std::max(largest, std::fabs(double(c)));
  }
  double scale = 1.0;
  if (largest > model_range_metres) scale = model_range_metres / largest;
  scale *= units_per_metre;
  for (const import_point& p : points) {
    const meshed_position at{round_half_even(p.position[0] * scale), round_half_even(p.position[1] * scale),
                             round_half_even(p.position[2] * scale)};
    const int32_t n = meshed_add_point(m, at);
    if (n < 0) program_error("import: the model's point pool is full");
    meshed_set_point_skin(m, n, p.skin);
  }
}

void orient_import_triangles(const std::vector<import_point>& points, std::vector<import_triangle>& triangles) {
  for (import_triangle& t : triangles) {
    std::swap(t.points[0], t.points[1]);
    std::swap(t.uvs[0], t.uvs[1]);
    const float* p0 = points[t.points[0]].position;
    const float* p1 = points[t.points[1]].position;
    const float* p2 = points[t.points[2]].position;
    const double e0 = squared_distance(p0, p2), e1 = squared_distance(p1, p0), e2 = squared_distance(p2, p1);
    if (e0 < e1 && e2 < e1) rotate_corners(t, 2);
    else if (e0 >= e1 && e2 < e0) rotate_corners(t, 1);
  }
}

std::array<float, 3> triangle_unit_normal(const meshed_model& m, const uint32_t points[3]) {
  return unit_of(raw_triangle_normal(m, points));
}

bool normals_match(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2] >= match_cosine;
}

namespace {

// Adds the triangle, or the quad it makes with its partner u: u's free
// corner goes between t's corners 1 and 2.
void add_import_polygon(meshed_model& m, const import_triangle& t, const import_triangle* u,
                        const std::vector<import_uv>& uvs, uint16_t material) {
  uint32_t points[4] = {t.points[0], t.points[1], t.points[2], 0};
  meshed_uv corners[4];
  for (int c = 0; c < 3; ++c) corners[c] = meshed_uv{uvs[t.uvs[c]].u, uvs[t.uvs[c]].v};
  size_t count = 3;
  if (u) {
    points[3] = points[2];
    corners[3] = corners[2];
    points[2] = u->points[0];
    corners[2] = meshed_uv{uvs[u->uvs[0]].u, uvs[u->uvs[0]].v};
    count = 4;
  }
  meshed_add_polygon_corners(m, std::span(points, count), std::span(corners, count), material);
}

}  // namespace

void build_import_polygons(meshed_model& m, std::vector<import_triangle>& triangles,
                           const std::vector<import_uv>& uvs, uint16_t default_material) {
  edge_index index(triangles);
  uint32_t i = 0;
  while (i < triangles.size()) {
    if (i + polygon_lookahead < triangles.size()) index.prefetch(triangles[i + polygon_lookahead]);
    const import_triangle t = triangles[i];
    index.remove(t, i);
    ++i;
    if (!distinct_points(t)) continue;
    const uint16_t material = t.material == import_no_material ? default_material : t.material;
    merging_triangle merging{m, t};
    uint32_t partner = no_partner;
    index.for_edge(t.points[1], t.points[2], [&](uint32_t j) {
      if (!is_partner(m, uvs, merging, triangles[j])) return false;
      partner = j;
      return true;
    });
    if (partner == no_partner) {
      add_import_polygon(m, t, nullptr, uvs, material);
      continue;
    }
    index.remove(triangles[partner], partner);
    if (partner != i) {
      index.move(triangles[i], i, partner);
      std::swap(triangles[partner], triangles[i]);
    }
    add_import_polygon(m, t, &triangles[i], uvs, material);
    ++i;
  }
}

}  // namespace tavrin
