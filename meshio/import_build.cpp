// meshio/import_build.cpp: points, triangle orientation and polygons with
// the quad merge.
#include "meshio/import_build.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/program_error.h"
#include "mesh/model/meshed_materials.h"
#include "mesh/model/meshed_pool_edits.h"

namespace tavrin {

namespace {

constexpr double model_range_metres = 32.767;
constexpr double units_per_metre = 100000.0;
constexpr uint32_t no_partner = 0xFFFFFFFF;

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
    t.uv[c][0] = old.uv[from][0];
    t.uv[c][1] = old.uv[from][1];
  }
}

bool same_uv(const float a[2], const float b[2]) { return std::memcmp(a, b, 2 * sizeof(float)) == 0; }

bool distinct_points(const import_triangle& t) {
  return t.points[0] != t.points[1] && t.points[1] != t.points[2] && t.points[0] != t.points[2];
}

bool is_partner(const meshed_model& m, const import_triangle& t, const std::array<float, 3>& t_normal,
                const import_triangle& u) {
  return u.points[2] == t.points[1] && u.points[1] == t.points[2] && same_uv(u.uv[2], t.uv[1]) &&
         same_uv(u.uv[1], t.uv[2]) && u.material == t.material && distinct_points(u) &&
         u.points[0] != t.points[0] && normals_match(t_normal, triangle_unit_normal(m, u.points));
}

// The unprocessed triangles by their edge from corner 2 to corner 1, each
// with its positions in the array in ascending order, so the search for a
// partner looks only at triangles that share the edge yet finds the same
// first partner as a scan of the whole rest of the array would.
//
// Flat arrays rather than a map of sets: an open-addressing table of group
// numbers takes an edge to its group (the group holds the edge), and each
// group owns a run of `positions_` filled in
// ascending order. A removed position stays in its run with the `removed`
// bit set (the order of the low bits is kept), and the run's start skips the
// removed ones in front, which is where removals happen nearly always.
class edge_index {
 public:
  explicit edge_index(const std::vector<import_triangle>& triangles) {
    size_t slots = 16;
    while (slots < triangles.size() + triangles.size() / 4) slots *= 2;
    slots_.assign(slots, no_group);
    std::vector<uint32_t> group_of(triangles.size());
    for (uint32_t j = 0; j < triangles.size(); ++j) {
      const uint64_t key = key_of(triangles[j]);
      uint32_t& group = slots_[slot_of(key)];
      if (group == no_group) {
        group = uint32_t(runs_.size());
        runs_.push_back(run{key, 0, 0});
      }
      group_of[j] = group;
      ++runs_[group].end;
    }
    runs_.shrink_to_fit();
    uint32_t next = 0;
    for (run& r : runs_) {
      const uint32_t count = r.end;
      r.begin = r.end = next;
      next += count;
    }
    positions_.resize(triangles.size());
    for (uint32_t j = 0; j < triangles.size(); ++j) positions_[runs_[group_of[j]].end++] = j;
  }

  void remove(const import_triangle& t, uint32_t at) {
    run* const r = run_of(key_of(t));
    uint32_t* const place = r ? find_position(*r, at) : nullptr;
    if (!place) return;
    *place |= removed;
    while (r->begin < r->end && (positions_[r->begin] & removed)) ++r->begin;
  }

  // The triangle at `from` now lies at `to`, which is not before it; the
  // entry moves up past every entry below `to`, and past a removed `to`.
  void move(const import_triangle& t, uint32_t from, uint32_t to) {
    const run* const r = run_of(key_of(t));
    uint32_t* place = r ? find_position(*r, from) : nullptr;
    if (!place) return;
    uint32_t* const last = positions_.data() + r->end - 1;
    while (place < last && (place[1] & ~removed) <= to) {
      place[0] = place[1];
      ++place;
    }
    *place = to;
  }

  // Calls `visit` with the positions, ascending, of the triangles whose edge
  // 2 -> 1 runs from a to b, until it returns true.
  template <typename F>
  void for_edge(uint32_t a, uint32_t b, F visit) const {
    const uint32_t group = slots_[slot_of(uint64_t(a) << 32 | b)];
    if (group == no_group) return;
    for (uint32_t k = runs_[group].begin; k < runs_[group].end; ++k) {
      if (positions_[k] & removed) continue;
      if (visit(positions_[k])) return;
    }
  }

 private:
  static constexpr uint32_t no_group = 0xFFFFFFFF;
  static constexpr uint32_t removed = 0x80000000;
  struct run {
    uint64_t key;
    uint32_t begin, end;
  };

  static uint64_t key_of(const import_triangle& t) { return uint64_t(t.points[2]) << 32 | t.points[1]; }

  // The slot holding the group of `key`, or the empty slot where it would go.
  size_t slot_of(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[at] != no_group && runs_[slots_[at]].key != key) at = (at + 1) & mask;
    return at;
  }
  run* run_of(uint64_t key) {
    const uint32_t group = slots_[slot_of(key)];
    return group == no_group ? nullptr : &runs_[group];
  }

  // The live entry `at` in the run, found by halving (the low bits ascend;
  // a removed entry of the same position may lie just before it).
  uint32_t* find_position(const run& r, uint32_t at) {
    uint32_t low = r.begin, high = r.end;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if ((positions_[middle] & ~removed) < at) low = middle + 1;
      else high = middle;
    }
    for (; low < r.end && (positions_[low] & ~removed) == at; ++low) {
      if (positions_[low] == at) return &positions_[low];
    }
    return nullptr;
  }

  std::vector<uint32_t> slots_;  // group numbers
  std::vector<run> runs_;
  std::vector<uint32_t> positions_;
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
    std::swap(t.uv[0], t.uv[1]);
    const float* p0 = points[t.points[0]].position;
    const float* p1 = points[t.points[1]].position;
    const float* p2 = points[t.points[2]].position;
    const double e0 = squared_distance(p0, p2), e1 = squared_distance(p1, p0), e2 = squared_distance(p2, p1);
    if (e0 < e1 && e2 < e1) rotate_corners(t, 2);
    else if (e0 >= e1 && e2 < e0) rotate_corners(t, 1);
  }
}

std::array<float, 3> triangle_unit_normal(const meshed_model& m, const uint32_t points[3]) {
  const auto p0 = meshed_get_point_scene(m, int32_t(points[0]));
  const auto p1 = meshed_get_point_scene(m, int32_t(points[1]));
  const auto p2 = meshed_get_point_scene(m, int32_t(points[2]));
  const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length < 0.001) return {0, 0, 0};
  return {float(n[0] / length), float(n[1] / length), float(n[2] / length)};
}

bool normals_match(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2] >= 0.866;
}

void build_import_polygons(meshed_model& m, std::vector<import_triangle>& triangles, uint16_t default_material) {
  edge_index index(triangles);
  uint32_t i = 0;
  while (i < triangles.size()) {
    const import_triangle t = triangles[i];
    index.remove(t, i);
    if (!distinct_points(t)) {
      ++i;
      continue;
    }
    const int32_t p = meshed_add_polygon(m);
    meshed_set_polygon_material(m, p, t.material == import_no_material ? default_material : t.material);
    for (int c = 0; c < 3; ++c) {
      meshed_set_corner_point(m, p, 0, c, t.points[c]);
      meshed_set_corner_data(m, p, 0, c, meshed_uv{t.uv[c][0], t.uv[c][1]});
    }
    ++i;
    const std::array<float, 3> normal = triangle_unit_normal(m, t.points);
    uint32_t partner = no_partner;
    index.for_edge(t.points[1], t.points[2], [&](uint32_t j) {
      if (!is_partner(m, t, normal, triangles[j])) return false;
      partner = j;
      return true;
    });
    if (partner == no_partner) continue;
    index.remove(triangles[partner], partner);
    if (partner != i) index.move(triangles[i], i, partner);
    std::swap(triangles[partner], triangles[i]);
    const import_triangle& u = triangles[i];
    meshed_model_operation(m, p, 0, 2, u.points[0], meshed_uv{u.uv[0][0], u.uv[0][1]});
    ++i;
  }
}

}  // namespace tavrin
