#include "meshio/export_corner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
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
  std::vector<uint32_t> order(end - first);
  std::iota(order.begin(), order.end(), uint32_t(first));
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return std::memcmp(corners[x].position_key, corners[y].position_key, sizeof corners[x].position_key) < 0;
  });
  size_t i = 0;
  while (i < order.size()) {
    size_t j = i + 1;
    while (j < order.size() && std::memcmp(corners[order[j]].position_key, corners[order[i]].position_key,
                                           sizeof corners[0].position_key) == 0)
      ++j;
    for (size_t start = i; start < j;) {
      const size_t a = grow_cluster(corners, order, start, j, threshold);
      give_cluster_normal(corners, order, start, a);
      start = a;
    }
    i = j;
  }
}

}  // namespace tavrin
