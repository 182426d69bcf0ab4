/*
 * Intersects a ray with a triangle and finds where one line passes closest to another. Inputs are
 * floats, but the work is done in double and narrowed only for the result. Outputs are written
 * only on success.
 */
#include "geometry/ray_triangle.h"

#include <cmath>

namespace tavrin {

namespace {

constexpr double determinant_limit = 1e-6;

struct dvec {
  double x, y, z;
};
dvec to_d(const vec3& v) { return {v.x, v.y, v.z}; }
dvec sub(const dvec& a, const dvec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
dvec cross(const dvec& a, const dvec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const dvec& a, const dvec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

bool ray_triangle_hit(const vec3& origin, const vec3& direction, float length, const vec3& a, const vec3& b,
                      const vec3& c, bool two_sided, float& t) {
  const dvec d = to_d(direction), va = to_d(a);
  const dvec e1 = sub(to_d(b), va), e2 = sub(to_d(c), va);
  const dvec p = cross(d, e2);
  const double det = dot(e1, p);
  // The determinant is positive when the direction runs against cross(e1, e2), so a one-sided test
  // drops hits from behind. It scales with the direction's length and the triangle's area.
  if (two_sided ? std::fabs(det) < determinant_limit : det < determinant_limit) return false;
  const double inverse = 1.0 / det;
  const dvec s = sub(to_d(origin), va);
  const double u = dot(s, p) * inverse;
  if (u < 0.0 || u > 1.0) return false;
  const dvec q = cross(s, e1);
  const double v = dot(d, q) * inverse;
  if (v < 0.0 || v > 1.0 || u + v > 1.0) return false;
  const double distance = dot(e2, q) * inverse;
  // Distance counts in lengths of the direction vector, so it matches length's unit only for a
  // unit direction. The negated test also rejects NaN, which slips through the comparisons above.
  if (!(distance >= 0.0 && distance <= double(length))) return false;
  t = float(distance);
  return true;
}

bool line_nearest_point(vec3& out, const vec3& start, const vec3& end, const vec3& line_origin,
                        const vec3& line_direction) {
  const dvec r = sub(to_d(end), to_d(start)), l = to_d(line_direction);
  const dvec w = sub(to_d(line_origin), to_d(start));
  const double a = dot(r, r), b = dot(r, l), c = dot(l, l);
  const double denominator = a * c - b * b;
  // The denominator equals a c sin^2 of the angle between the lines, so this limit is relative and
  // ignores their lengths.
  if (!(a > 0) || !(c > 0) || std::fabs(denominator) <= 1e-12 * a * c) return false;
  const double d = dot(r, w), e = dot(l, w);
  // s along the line: minimises |start + r t - (origin + l s)|.
  const double s = (b * d - a * e) / denominator;
  out = {float(line_origin.x + l.x * s), float(line_origin.y + l.y * s), float(line_origin.z + l.z * s)};
  return true;
}

}  // namespace tavrin
