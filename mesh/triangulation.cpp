/*
 * Turns a polygon in space, possibly with holes, into triangles given as point numbers. The
 * polygon is flattened onto two coordinate axes, its holes are joined to the outer contour by
 * bridges to make one ring, and ears are clipped off that ring until a triangle is left.
 * polygon_triangulator::triangulate runs these steps in that order over buffers it reuses. The
 * flattening must come first because it also makes the outer contour clockwise, which the
 * convexity and containment tests depend on. Planar positions are indexed by point number, so
 * contours, ring and triangles all refer to the same array.
 */
#include "mesh/triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

using wide = __int128;  // products of two 33-bit differences never overflow

// Positive when v is turned counterclockwise from u. Widening the first factor of each product
// makes the whole product 128 bits wide.
wide cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return wide(ux) * vy - wide(uy) * vx; }

// (a - o) x (b - o).
wide cross_at(planar_point o, planar_point a, planar_point b) {
  return cross(int64_t(a.x) - o.x, int64_t(a.y) - o.y, int64_t(b.x) - o.x, int64_t(b.y) - o.y);
}

int32_t coordinate(const mesh_point& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

struct normal3 {
  double x = 0, y = 0, z = 0;
};

// (b - a) x (d - c) in doubles (exact within the editor's range).
normal3 cross_of_differences(const mesh_point& a, const mesh_point& b, const mesh_point& c,
                             const mesh_point& d) {
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(d.x) - c.x, vy = double(d.y) - c.y, vz = double(d.z) - c.z;
  return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// Only the size of the components matters to dropped_axis, not their sign. Four corners use the
// cross product of the diagonals. Longer contours add this up for corners 0 to 3, 4 to 7 and so
// on; up to three corners at the end add nothing.
normal3 outer_normal(std::span<const mesh_point> points, std::span<const uint32_t> outer) {
  auto at = [&](size_t i) -> const mesh_point& { return points[outer[i]]; };
  const size_t n = outer.size();
  if (n == 3) return cross_of_differences(at(0), at(1), at(0), at(2));
  if (n == 4) return cross_of_differences(at(0), at(2), at(1), at(3));
  normal3 sum;
  for (size_t i = 0; i + 3 < n; i += 4) {
    const normal3 c = cross_of_differences(at(i), at(i + 2), at(i + 1), at(i + 3));
    sum.x += c.x, sum.y += c.y, sum.z += c.z;
  }
  return sum;
}

// Whether dropping `axis` keeps every two consecutive outer corners apart.
bool axis_allowed(std::span<const mesh_point> points, std::span<const uint32_t> outer, int axis) {
  const int keep0 = axis == 0 ? 2 : 0, keep1 = axis == 1 ? 2 : 1;
  for (size_t i = 0; i < outer.size(); ++i) {
    const mesh_point& a = points[outer[i]];
    const mesh_point& b = points[outer[(i + 1) % outer.size()]];
    if (coordinate(a, keep0) == coordinate(b, keep0) && coordinate(a, keep1) == coordinate(b, keep1))
      return false;
  }
  return true;
}

// Dropping the axis with the largest normal component flattens the polygon with the least loss of
// area: a normal of (0, 0, 8) drops z and keeps x and y. Axes that would make neighbouring corners
// coincide are passed over, a tie goes to the lower axis, and if none qualifies y is dropped.
int dropped_axis(std::span<const mesh_point> points, std::span<const uint32_t> outer) {
  const normal3 n = outer_normal(points, outer);
  const double size[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  int best = -1;
  for (int axis = 0; axis < 3; ++axis) {
    if (!axis_allowed(points, outer, axis)) continue;
    if (best < 0 || size[axis] > size[best]) best = axis;
  }
  return best < 0 ? 1 : best;
}

float inverse_of(float extent) {
  return extent == 0 ? std::numeric_limits<float>::infinity() : 1.0f / extent;
}

// The unbiased binary exponent of a float32: the upper 16 bits of its
// pattern shifted right arithmetically by 7, less the bias.
int32_t float_exponent(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // For 6.0 the pattern is 0x40C00000; 0x40C0 shifted right by 7 is 129, and less 127 that is 2,
  // since 6 lies between 4 and 8.
  return (int32_t(int16_t(uint16_t(bits >> 16))) >> 7) - 127;
}

// Takes the larger ratio of extent to texture span of the two axes and returns its power of two.
// An extent of 102400 over a span of 2 gives 102400 / 200 = 512, so 9. With a span of 0 the extent
// itself stands in, avoiding a division by zero.
int32_t texel_scale_exponent(const polygon_frame_t& frame, std::span<const uint32_t> numbers,
                             std::span<const uv_pair> point_uv) {
  float min_u = 1e9f, max_u = -1e9f, min_v = 1e9f, max_v = -1e9f;
  for (uint32_t p : numbers) {
    min_u = std::min(min_u, point_uv[p].u), max_u = std::max(max_u, point_uv[p].u);
    min_v = std::min(min_v, point_uv[p].v), max_v = std::max(max_v, point_uv[p].v);
  }
  auto ratio = [](float extent, float span) { return span == 0 ? extent : extent / (span * 100); };
  return float_exponent(std::max(ratio(frame.extent0, max_u - min_u), ratio(frame.extent1, max_v - min_v)));
}

struct contour_span {
  size_t start, length;
};

// Sizes 4 and 3 give the spans (0, 4) and (4, 3).
std::vector<contour_span> contour_spans(std::span<const uint8_t> sizes) {
  std::vector<contour_span> spans;
  size_t start = 0;
  for (uint8_t s : sizes) spans.push_back({start, s}), start += s;
  return spans;
}

// Whether the segment crosses any edge of the contour (closing edge
// included) other than those touching position `skip` (none when npos).
template <typename At>
bool crosses_contour(planar_point a, planar_point b, size_t length, At at, size_t skip) {
  for (size_t k = 0; k < length; ++k) {
    // Edge k runs from the corner before k to k, so a corner touches two edges, its own and the
    // next; both are left out for `skip`, where the segment itself begins or ends.
    const size_t before = k == 0 ? length - 1 : k - 1;
    if (before == skip || k == skip) continue;
    if (segments_cross(a, b, at(before), at(k))) return true;
  }
  return false;
}

// Checks the bridge from ring position i to corner j of the hole. Holes before this one need no
// pass of their own, as those that were joined are already part of the ring. This hole and the
// later ones are tested separately.
bool bridge_blocked(std::span<const planar_point> xy, std::span<const uint32_t> ring,
                    size_t ring_length, size_t i, std::span<const uint32_t> numbers,
                    const std::vector<contour_span>& contours, size_t hole, size_t j) {
  const planar_point a = xy[ring[i]];
  const planar_point b = xy[numbers[contours[hole].start + j]];
  if (crosses_contour(a, b, ring_length, [&](size_t k) { return xy[ring[k]]; }, i)) return true;
  for (size_t h = hole; h < contours.size(); ++h) {
    const contour_span c = contours[h];
    // Only the bridge's own hole has a corner to leave out; SIZE_MAX matches no position, so later
    // holes are tested in full.
    const size_t skip = h == hole ? j : SIZE_MAX;
    if (crosses_contour(a, b, c.length, [&](size_t k) { return xy[numbers[c.start + k]]; }, skip))
      return true;
  }
  return false;
}

// The sum over the ring's edges, the closing one included, of
// (x_i - x_(i-1)) (y_i + y_(i-1)): above 0 for a clockwise ring.
template <typename At>
wide clockwise_sum(size_t count, At at) {
  // Adds up to twice the enclosed area. The square (0,0), (0,1), (1,1), (1,0) gives 2, from its
  // top edge alone: 1 * (1 + 1). Walked the other way it gives -2.
  wide sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const planar_point a = at(i == 0 ? count - 1 : i - 1), b = at(i);
    sum += wide(int64_t(b.x) - a.x) * (int64_t(b.y) + a.y);
  }
  return sum;
}

uint64_t manhattan(planar_point a, planar_point b) {
  return uint64_t(std::llabs(int64_t(a.x) - b.x)) + uint64_t(std::llabs(int64_t(a.y) - b.y));
}

}  // namespace

// Bounds come from the outer contour alone. The differences are taken in 64 bits because max minus
// min can exceed an int32_t.
polygon_frame_t polygon_frame(std::span<const mesh_point> points,
                              std::span<const uint32_t> outer_numbers) {
  polygon_frame_t frame;
  const int dropped = dropped_axis(points, outer_numbers);
  frame.axis0 = dropped == 0 ? 2 : 0;
  frame.axis1 = dropped == 1 ? 2 : 1;
  int32_t max0 = std::numeric_limits<int32_t>::min(), max1 = max0;
  frame.min0 = frame.min1 = std::numeric_limits<int32_t>::max();
  for (uint32_t p : outer_numbers) {
    const int32_t a = coordinate(points[p], frame.axis0), b = coordinate(points[p], frame.axis1);
    frame.min0 = std::min(frame.min0, a), max0 = std::max(max0, a);
    frame.min1 = std::min(frame.min1, b), max1 = std::max(max1, b);
  }
  frame.extent0 = float(int64_t(max0) - frame.min0);
  frame.extent1 = float(int64_t(max1) - frame.min1);
  frame.inverse0 = inverse_of(frame.extent0);
  frame.inverse1 = inverse_of(frame.extent1);
  return frame;
}

// Holds for a clockwise ring, with q as the corner. A straight corner gives 0 and is not convex,
// so it is not clipped as an ear.
bool corner_is_convex(planar_point p, planar_point q, planar_point r) { return cross_at(q, p, r) > 0; }

bool triangle_is_degenerate(planar_point p, planar_point q, planar_point r) {
  return cross_at(q, p, r) == 0;
}

// Expects p, q, r clockwise. Points on an edge count as inside: for (0,0), (0,4), (4,4) the point
// (1,2) gives -4 against the first edge, and (0,2) gives 0 and passes too.
bool point_in_triangle(planar_point v, planar_point p, planar_point q, planar_point r) {
  return cross_at(p, q, v) <= 0 && cross_at(q, r, v) <= 0 && cross_at(r, p, v) <= 0;
}

bool ring_is_clockwise(std::span<const planar_point> ring) {
  return clockwise_sum(ring.size(), [&](size_t i) { return ring[i]; }) > 0;
}

// Takes the two ends in either order and widens the range by 0.125 on both sides: 10 and 4 accept
// 3.875 to 10.125. Doubles hold an int32_t exactly, which floats do not.
bool value_within(float value, int32_t a, int32_t b) {
  return double(value) >= double(std::min(a, b)) - 0.125 &&
         double(value) <= double(std::max(a, b)) + 0.125;
}

// Finds where the two lines meet, then asks whether that point lies within both segments' bounds.
// For (0,0)-(4,4) and (0,4)-(4,0), t is -16 / -32 = 0.5 and the point is (2,2). Touching counts as
// crossing, whereas parallel segments do not cross, even when they overlap.
bool segments_cross(planar_point a0, planar_point a1, planar_point b0, planar_point b1) {
  const int64_t dax = int64_t(a1.x) - a0.x, day = int64_t(a1.y) - a0.y;
  const int64_t dbx = int64_t(b1.x) - b0.x, dby = int64_t(b1.y) - b0.y;
  const wide denominator = cross(dax, day, dbx, dby);
  if (denominator == 0) return false;
  const wide numerator = cross(int64_t(b0.x) - a0.x, int64_t(b0.y) - a0.y, dbx, dby);
  const double t = double(numerator) / double(denominator);
  const float x = float(a0.x + t * double(dax)), y = float(a0.y + t * double(day));
  return value_within(x, a0.x, a1.x) && value_within(y, a0.y, a1.y) && value_within(x, b0.x, b1.x) &&
         value_within(y, b0.y, b1.y);
}

// Writes only the entries of this polygon's points. A point used by several corners keeps the
// texture pair of the last one. contour_sizes must have at least one entry.
int32_t polygon_project(std::span<const mesh_point> points, std::span<const uint32_t> point_numbers,
                        std::span<const uv_pair> corner_uv, std::span<const uint8_t> contour_sizes,
                        std::span<planar_point> xy, std::span<uv_pair> point_uv, bool want_scale) {
  if (xy.size() != points.size() || point_uv.size() != points.size())
    program_error("polygon_project: the planar arrays must be as long as the points");
  const size_t outer = contour_sizes[0];
  const polygon_frame_t f = polygon_frame(points, point_numbers.first(outer));
  auto generated_u = [&](int32_t a) { return float(int64_t(a) - f.min0) * f.inverse0; };
  for (size_t i = 0; i < point_numbers.size(); ++i) {
    const uint32_t p = point_numbers[i];
    const int32_t a = coordinate(points[p], f.axis0), b = coordinate(points[p], f.axis1);
    xy[p] = {a, b};
    // Corners beyond the end of corner_uv get a pair generated from their place in the outer
    // contour's box, with v running downwards. An empty corner_uv generates them all.
    point_uv[p] = i < corner_uv.size()
                      ? corner_uv[i]
                      : uv_pair{generated_u(a), 1 - float(int64_t(b) - f.min1) * f.inverse1};
  }
  // Swapping the two coordinates mirrors the plane, which turns a counterclockwise contour
  // clockwise without reordering its corners. Generated u values are mirrored with it; those
  // passed in stay as given. A contour with zero area also takes this branch.
  if (clockwise_sum(outer, [&](size_t i) { return xy[point_numbers[i]]; }) <= 0) {
    for (size_t i = 0; i < point_numbers.size(); ++i) {
      const uint32_t p = point_numbers[i];
      const int32_t a = coordinate(points[p], f.axis0), b = coordinate(points[p], f.axis1);
      xy[p] = {b, a};
      if (i >= corner_uv.size()) point_uv[p].u = 1 - generated_u(a);
    }
  }
  return want_scale ? texel_scale_exponent(f, point_numbers, point_uv) : 0;
}

// Returns the used length of the ring. Each joined hole adds its corners plus two, for the second
// visit to both bridge ends, so the ring needs room for all corners and two more per hole.
int32_t polygon_bridge_holes(std::span<const planar_point> xy,
                             std::span<const uint32_t> point_numbers,
                             std::span<const uint8_t> contour_sizes, std::span<uint32_t> ring) {
  std::fill(ring.begin(), ring.end(), 0);
  size_t length = contour_sizes[0];
  if (ring.size() < length) program_error("polygon_bridge_holes: the ring has no room");
  std::copy_n(point_numbers.begin(), length, ring.begin());
  if (contour_sizes.size() == 1) return int32_t(length);
  const std::vector<contour_span> contours = contour_spans(contour_sizes);
  for (size_t h = 1; h < contours.size(); ++h) {
    const contour_span hole = contours[h];
    auto hole_at = [&](size_t j) { return point_numbers[hole.start + j]; };
    size_t bi = 0, bj = 0;
    uint64_t best = UINT64_MAX;
    for (size_t i = 0; i < length; ++i)
      for (size_t j = 0; j < hole.length; ++j) {
        const uint64_t d = manhattan(xy[ring[i]], xy[hole_at(j)]);
        if (d < best) best = d, bi = i, bj = j;
      }
    // The nearest pair by Manhattan distance is tried first. If it is blocked, the first free pair
    // in ring order is taken, whatever its length.
    if (bridge_blocked(xy, ring, length, bi, point_numbers, contours, h, bj)) {
      bool found = false;
      for (size_t i = 0; i < length && !found; ++i)
        for (size_t j = 0; j < hole.length && !found; ++j)
          if (!bridge_blocked(xy, ring, length, i, point_numbers, contours, h, j))
            bi = i, bj = j, found = true;
      if (!found) continue;  // this hole stays filled
    }
    const size_t grow = hole.length + 2;
    if (ring.size() < length + grow) program_error("polygon_bridge_holes: the ring has no room");
    // Moves the tail from bi onwards, so the corner at bi ends up on both sides of the gap.
    // Copying from the back is needed because the ranges can overlap. Ring 0 1 2 3 with hole 4 5
    // 6, bi = 1 and bj = 2, becomes 0 1 6 5 4 6 1 2 3.
    std::copy_backward(ring.begin() + bi, ring.begin() + length, ring.begin() + length + grow);
    // Walks the hole backwards from bj, so a hole stored in the outer contour's direction runs
    // against it in the ring and the filled area stays on the same side.
    for (size_t k = 0; k < hole.length; ++k) ring[bi + 1 + k] = hole_at((bj + hole.length - k) % hole.length);
    ring[bi + 1 + hole.length] = hole_at(bj);
    length += grow;
  }
  return int32_t(length);
}

// Ear clipping: a ring of n entries gives at most n - 2 triangles. Works on a copy, since clipping
// removes entries and the caller's ring is read-only.
int32_t polygon_triangulate(std::span<const planar_point> xy, std::span<const uint32_t> ring,
                            std::span<uint32_t> triangles) {
  // The entries not clipped yet; most rings fit the buffer on the stack.
  uint32_t small[68];
  std::vector<uint32_t> large;
  std::span<uint32_t> left;
  if (ring.size() <= std::size(small)) {
    left = std::span(small, ring.size());
  } else {
    large.assign(ring.begin(), ring.end());
    left = large;
  }
  std::copy(ring.begin(), ring.end(), left.begin());
  int32_t count = 0;
  auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
    if (triangles.size() < size_t(count + 1) * 3)
      program_error("polygon_triangulate: the triangle array has no room");
    triangles[3 * count] = a, triangles[3 * count + 1] = b, triangles[3 * count + 2] = c;
    ++count;
  };
  auto is_ear = [&](size_t prev, size_t cur, size_t next) {
    const planar_point p = xy[left[prev]], q = xy[left[cur]], r = xy[left[next]];
    if (!corner_is_convex(p, q, r)) return false;
    for (uint32_t other : left) {
      // Compares point numbers, not positions in the ring, because bridge ends occur twice and the
      // second copy of an ear's own corner must not block it.
      if (other == left[prev] || other == left[cur] || other == left[next]) continue;
      if (point_in_triangle(xy[other], p, q, r)) return false;
    }
    return true;
  };
  while (left.size() > 3) {
    const size_t n = left.size();
    bool clipped = false;
    for (size_t cur = 0; cur < n; ++cur) {
      const size_t prev = cur == 0 ? n - 1 : cur - 1, next = cur == n - 1 ? 0 : cur + 1;
      if (!is_ear(prev, cur, next)) continue;
      emit(left[prev], left[cur], left[next]);
      // Closes the gap left by the ear's tip; the search then starts over, since the two
      // neighbours now have different angles.
      std::copy(left.begin() + cur + 1, left.end(), left.begin() + cur);
      left = left.first(n - 1);
      clipped = true;
      break;
    }
    // With no ear left the triangles found so far are returned, so callers have to go by the count
    // and not by the ring's length.
    if (!clipped) return count;
  }
  if (left.size() == 3 && !triangle_is_degenerate(xy[left[0]], xy[left[1]], xy[left[2]]))
    emit(left[0], left[1], left[2]);
  return count;
}

std::span<const uint32_t> polygon_triangulator::triangulate(std::span<const mesh_point> points,
                                                            const mesh_polygon_view& polygon) {
  polygon_project(points, polygon.point_numbers, {}, polygon.contour_sizes, xy_, uv_, false);
  // Two extra entries per contour cover the bridges, with two to spare as the outer contour needs
  // none: 7 corners in two contours reserve 11 and use at most 9.
  ring_.resize(polygon.point_numbers.size() + 2 * polygon.contour_sizes.size());
  const int32_t length = polygon_bridge_holes(xy_, polygon.point_numbers, polygon.contour_sizes, ring_);
  // Keeps length - 2 below from wrapping around as an unsigned number.
  if (length < 3) return {};
  triangles_.resize(3 * size_t(length - 2));
  const int32_t count = polygon_triangulate(xy_, std::span(ring_).first(length), triangles_);
  // The result is a view into triangles_, so it lasts only until the next call on this object.
  return std::span(triangles_).first(3 * size_t(count));
}

}  // namespace tavrin
