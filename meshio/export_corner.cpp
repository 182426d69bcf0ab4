#include "meshio/export_corner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavrin {

vec3d vec3_difference_d(const float* a, const float* b) {
  return {double(a[0]) - double(b[0]), double(a[1]) - double(b[1]), double(a[2]) - double(b[2])};
}

vec3d vec3d_cross(const vec3d& a, const vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

vec3d vec3d_add(const vec3d& a, const vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

double vec3d_dot(const vec3d& a, const vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void vec3d_normalize(vec3d& v) {
  const double length = std::sqrt(vec3d_dot(v, v));
  const double factor = 1.0 / length;
  if (length == 0 || !std::isfinite(factor) || !std::isfinite(length)) {
    v = {0, 0, 1};
    return;
  }
  v = {v.x * factor, v.y * factor, v.z * factor};
}

void vec3_min_into(float* m, const float* v) {
  for (int k = 0; k < 3; ++k)
    if (v[k] < m[k]) m[k] = v[k];
}

void vec3_max_into(float* m, const float* v) {
  for (int k = 0; k < 3; ++k)
    if (v[k] > m[k]) m[k] = v[k];
}

void set_corner_position(export_corner& corner, int32_t x, int32_t y, int32_t z) {
  corner.position_units[0] = x, corner.position_units[1] = y, corner.position_units[2] = z;
  corner.position_key[0] = float(x) * 0.01f;
  corner.position_key[1] = float(y) * 0.01f;
  corner.position_key[2] = float(z) * 0.01f;
}

vec3d face_normal(const export_corner& c0, const export_corner& c1, const export_corner& c2) {
  vec3d n = vec3d_cross(vec3_difference_d(c1.position_key, c0.position_key),
                        vec3_difference_d(c2.position_key, c0.position_key));
  vec3d_normalize(n);
  return n;
}

namespace {

bool joins_cluster(std::span<export_corner> corners, const std::vector<uint32_t>& order, size_t i,
                   size_t a, double threshold) {
  const vec3d& n = corners[order[a]].normal;
  for (size_t k = i; k < a; ++k)
    if (vec3d_dot(n, corners[order[k]].normal) > threshold) return true;
  return false;
}

// Grows the cluster seeded at order[i] inside the run [i, j); returns its
// end a: members [i, a), the rest of the run after it.
size_t grow_cluster(std::span<export_corner> corners, std::vector<uint32_t>& order, size_t i, size_t j,
                    double threshold) {
  size_t a = i + 1;
  bool joined = true;
  while (joined) {
    joined = false;
    size_t b = j;
    while (a < b) {
      if (joins_cluster(corners, order, i, a, threshold)) {
        ++a;
        joined = true;
      } else {
        --b;
        std::swap(order[a], order[b]);
      }
    }
  }
  return a;
}

// The 12 bytes of a corner's position key as two big-endian numbers, so
// that comparing the numbers compares the bytes in order; equal keys keep
// their corners' order (a stable sort).
struct position_sort_key {
  uint64_t high = 0;
  uint32_t low = 0;
  uint32_t corner = 0;

  bool same_position(const position_sort_key& other) const { return high == other.high && low == other.low; }
  bool operator<(const position_sort_key& other) const {
    if (high != other.high) return high < other.high;
    if (low != other.low) return low < other.low;
    return corner < other.corner;
  }
};

position_sort_key position_sort_key_of(const export_corner& c, uint32_t corner) {
  uint8_t b[sizeof c.position_key];
  std::memcpy(b, c.position_key, sizeof b);
  position_sort_key key;
  for (size_t k = 0; k < 8; ++k) key.high = key.high << 8 | b[k];
  for (size_t k = 8; k < 12; ++k) key.low = key.low << 8 | b[k];
  key.corner = corner;
  return key;
}

void give_cluster_normal(std::span<export_corner> corners, const std::vector<uint32_t>& order, size_t i,
                         size_t a) {
  vec3d sum;
  for (size_t k = i; k < a; ++k) sum = vec3d_add(sum, corners[order[k]].normal);
  vec3d_normalize(sum);
  for (size_t k = i; k < a; ++k) corners[order[k]].normal = sum;
}

}  // namespace

void smooth_corner_normals(std::span<export_corner> corners, size_t first, size_t end, bool skinned) {
  if (end <= first) return;
  const double threshold = skinned ? skinned_smoothing_threshold : smoothing_threshold;
  std::vector<position_sort_key> keys(end - first);
  for (size_t k = first; k < end; ++k) keys[k - first] = position_sort_key_of(corners[k], uint32_t(k));
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> order(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].corner;
  size_t i = 0;
  while (i < order.size()) {
    size_t j = i + 1;
    while (j < order.size() && keys[j].same_position(keys[i])) ++j;
    for (size_t start = i; start < j;) {
      const size_t a = grow_cluster(corners, order, start, j, threshold);
      give_cluster_normal(corners, order, start, a);
      start = a;
    }
    i = j;
  }
}

}  // namespace tavrin
