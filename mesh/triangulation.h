// mesh/triangulation.h: cutting a mesh polygon (one outer contour and up to
// 16 holes, each a closed list of point numbers) into triangles.
//
// Three steps, used one after the other for every polygon:
//   1. polygon_project flattens the polygon onto the coordinate plane it
//      faces most, giving integer 2D coordinates per point (and texture
//      coordinates: the polygon's own per corner, else a planar mapping
//      over its box). The outer contour comes out clockwise.
//   2. polygon_bridge_holes joins the holes into the outer contour through
//      zero-width bridges: one ring of point numbers.
//   3. polygon_triangulate cuts the ring into triangles by ear clipping,
//      only when the ring has at least 3 entries.
// The xy and point_uv arrays are indexed by point number and as long as the
// mesh's points; one pair serves the whole mesh (entries of points outside
// the polygon are left alone). Geometric tests use exact integer products;
// only bridge crossings and texture coordinates use floating point.
//
// polygon_triangulator bundles the three steps with their scratch space.
// Pure functions; any thread.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/mesh_polygons.h"

namespace tavrin {

struct planar_point {
  int32_t x = 0, y = 0;
};
struct uv_pair {
  float u = 0, v = 0;
};

// The projection frame of a polygon's outer contour: the two kept axes
// (0 x, 1 y, 2 z), their minima and extents over the outer contour.
struct polygon_frame_t {
  int axis0 = 0, axis1 = 0;
  int32_t min0 = 0, min1 = 0;
  float extent0 = 0, extent1 = 0;
  float inverse0 = 0, inverse1 = 0;
};
polygon_frame_t polygon_frame(std::span<const mesh_point> points,
                              std::span<const uint32_t> outer_numbers);

// Geometric predicates on 2D integer points.
bool corner_is_convex(planar_point p, planar_point q, planar_point r);
bool triangle_is_degenerate(planar_point p, planar_point q, planar_point r);
// On an edge counts as inside.
bool point_in_triangle(planar_point v, planar_point p, planar_point q, planar_point r);
bool ring_is_clockwise(std::span<const planar_point> ring);
bool value_within(float value, int32_t a, int32_t b);
bool segments_cross(planar_point a0, planar_point a1, planar_point b0, planar_point b1);

// Step 1: writes xy and point_uv for every corner of the polygon; returns
// the polygon's texel-scale exponent when want_scale, else 0. xy and
// point_uv must be as long as points (a program error otherwise).
int32_t polygon_project(std::span<const mesh_point> points, std::span<const uint32_t> point_numbers,
                        std::span<const uv_pair> corner_uv, std::span<const uint8_t> contour_sizes,
                        std::span<planar_point> xy, std::span<uv_pair> point_uv, bool want_scale);

// Step 2: the ring length. ring needs room for corners + 2 x (contours - 1)
// entries (a program error otherwise). A hole that cannot be bridged
// without crossing an edge is left out.
int32_t polygon_bridge_holes(std::span<const planar_point> xy,
                             std::span<const uint32_t> point_numbers,
                             std::span<const uint8_t> contour_sizes, std::span<uint32_t> ring);

// Step 3: triangles of point numbers, three per triangle, in ring order
// (clockwise in xy); returns the count. triangles needs room for
// 3 x (ring length - 2) entries. A ring left without an ear gives the
// triangles found so far.
int32_t polygon_triangulate(std::span<const planar_point> xy, std::span<const uint32_t> ring,
                            std::span<uint32_t> triangles);

// The three steps with scratch space sized to the mesh and the polygon.
class polygon_triangulator {
 public:
  explicit polygon_triangulator(size_t point_count) : xy_(point_count), uv_(point_count) {}
  // The polygon's triangles as point-number triples (empty when its ring
  // has fewer than 3 entries). Valid until the next call.
  std::span<const uint32_t> triangulate(std::span<const mesh_point> points,
                                        const mesh_polygon_view& polygon);

 private:
  std::vector<planar_point> xy_;
  std::vector<uv_pair> uv_;
  std::vector<uint32_t> ring_, triangles_;
};

}  // namespace tavrin
