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

void give_cluster_normal(std::span<export_corner> corners, const std::vector<uint32_t>& order, size_t i,
                         size_t a) {
  vec3d sum;
  for (size_t k = i; k < a; ++k) sum = vec3d_add(sum, corners[order[k]].normal);
  vec3d_normalize(sum);
  for (size_t k = i; k < a; ++k) corners[order[k]].normal = sum;
}

// The corners [first, end) grouped by the bytes of their position keys:
// `order` holds each group's corner numbers in ascending order, group after
// group, and `ends` where each group ends in it. Groups are found through
// an open-addressing table instead of a sort, in one pass over the corners
// and one to place them. The table holds group numbers only (the groups'
// keys lie side by side in the order they were found), and each corner's
// slot is fetched a few corners ahead.
struct position_groups {
  std::vector<uint32_t> order;
  std::vector<uint32_t> ends;
};

struct position_bits {
  uint64_t high;
  uint32_t low;
  bool operator==(const position_bits&) const = default;
};

position_bits bits_of(const export_corner& c) {
  position_bits b;
  std::memcpy(&b.high, c.position_key, 8);
  std::memcpy(&b.low, c.position_key + 2, 4);
  return b;
}

size_t slot_of(const position_bits& b, size_t mask) {
  return size_t(((b.high ^ uint64_t(b.low) << 21) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

position_groups group_by_position(std::span<const export_corner> corners, size_t first, size_t end) {
  constexpr uint32_t empty = 0xFFFFFFFF;
  constexpr size_t ahead = 16;
  const size_t count = end - first;
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  const size_t mask = size - 1;
  std::vector<uint32_t> slots(size, empty);
  std::vector<position_bits> keys;  // of each group
  std::vector<uint32_t> group_of(count), sizes;
  for (size_t k = 0; k < count; ++k) {
    if (k + ahead < count) __builtin_prefetch(&slots[slot_of(bits_of(corners[first + k + ahead]), mask)]);
    const position_bits bits = bits_of(corners[first + k]);
    size_t at = slot_of(bits, mask);
    while (slots[at] != empty && !(keys[slots[at]] == bits)) at = (at + 1) & mask;
    if (slots[at] == empty) {
      slots[at] = uint32_t(keys.size());
      keys.push_back(bits);
      sizes.push_back(0);
    }
    group_of[k] = slots[at];
    ++sizes[slots[at]];
  }
  position_groups out;
  out.ends.resize(sizes.size());
  std::vector<uint32_t>& next = sizes;  // becomes each group's next free place
  uint32_t start = 0;
  for (size_t g = 0; g < next.size(); ++g) {
    out.ends[g] = start + next[g];
    next[g] = start;
    start = out.ends[g];
  }
  out.order.resize(count);
  for (size_t k = 0; k < count; ++k) out.order[next[group_of[k]]++] = uint32_t(first + k);
  return out;
}

}  // namespace

void smooth_corner_normals(std::span<export_corner> corners, size_t first, size_t end, bool skinned) {
  if (end <= first) return;
  const double threshold = skinned ? skinned_smoothing_threshold : smoothing_threshold;
  position_groups groups = group_by_position(corners, first, end);
  size_t i = 0;
  for (const uint32_t j : groups.ends) {
    for (size_t start = i; start < j;) {
      const size_t a = grow_cluster(corners, groups.order, start, j, threshold);
      give_cluster_normal(corners, groups.order, start, a);
      start = a;
    }
    i = j;
  }
}

}  // namespace tavrin
