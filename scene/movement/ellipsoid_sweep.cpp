/*
 * Finds when and where a unit sphere first meets a triangle or another unit sphere, and whether it
 * touches a triangle while still. The triangle sweep takes the time span in which the sphere cuts
 * the plane, tries the face first, and turns to corners and edges only if the face is missed.
 * Those two tests share one shrinking time bound, so what remains at the end is the earliest
 * contact. Inputs are floats widened to double, and results are narrowed again.
 */
#include "scene/movement/ellipsoid_sweep.h"

#include <cmath>

namespace tavrin {

namespace {

struct dvec {
  double x = 0, y = 0, z = 0;
};
dvec of(const vec3& v) { return {v.x, v.y, v.z}; }
vec3 narrow(const dvec& v) { return {float(v.x), float(v.y), float(v.z)}; }
dvec operator+(const dvec& a, const dvec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
dvec operator-(const dvec& a, const dvec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
dvec operator*(const dvec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const dvec& a, const dvec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
dvec cross(const dvec& a, const dvec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const dvec& a) { return std::sqrt(dot(a, a)); }
dvec unit(const dvec& a) {
  const double l = length(a);
  // A zero vector comes back as it is, which avoids a division by zero for triangles without area.
  return l > 0 ? a * (1.0 / l) : a;
}

// Whether the point lies inside the triangle, by its barycentric
// coordinates u, v (u >= 0, v >= 0, u + v < 1).
bool inside_triangle(const dvec& point, const dvec& a, const dvec& b, const dvec& c) {
  const dvec e0 = c - a, e1 = b - a, p = point - a;
  const double d00 = dot(e0, e0), d01 = dot(e0, e1), d02 = dot(e0, p), d11 = dot(e1, e1), d12 = dot(e1, p);
  const double denominator = d00 * d11 - d01 * d01;
  if (denominator == 0) return false;
  const double u = (d11 * d02 - d01 * d12) / denominator;
  const double v = (d00 * d12 - d01 * d02) / denominator;
  // The sign bit also turns away a negative zero, and u + v = 1 is excluded, so some points
  // exactly on the border are left to the edge and corner tests.
  return !std::signbit(u) && !std::signbit(v) && u + v < 1;
}

// The sphere approaching `touched` at time s.
bool approaching(const dvec& centre, const dvec& motion, double s, const dvec& touched) {
  // At contact the offset has length 1, so the threshold turns away touches that are nearly
  // sideways to the motion, as well as a sphere moving off.
  return dot(centre + motion * s - touched, motion) < -0.001 * length(motion);
}

void corner_contacts(const dvec& centre, const dvec& motion, const dvec* corners, float& limit, bool& found,
                     dvec& touched, double& time) {
  const double a = dot(motion, motion);
  for (int i = 0; i < 3; ++i) {
    const dvec away = centre - corners[i];
    // Solves for the time at which the centre is 1 away from the corner. A centre 3 away, heading
    // straight at it with speed 1, gives s^2 - 6s + 8 = 0 and the earlier root 2. Lowering limit
    // makes later corners beat this one.
    float s = 0;
    if (!solve_quadratic_min_root(a, 2 * dot(motion, away), dot(away, away) - 1, limit, s)) continue;
    if (!approaching(centre, motion, s, corners[i])) continue;
    limit = s;
    time = s;
    touched = corners[i];
    found = true;
  }
}

void edge_contacts(const dvec& centre, const dvec& motion, const dvec* corners, float& limit, bool& found,
                   dvec& touched, double& time) {
  for (int i = 0; i < 3; ++i) {
    const dvec p = corners[i], edge = corners[(i + 1) % 3] - p;
    const dvec start = centre - p;
    const double ee = dot(edge, edge), ew = dot(edge, motion), es = dot(edge, start);
    if (ee == 0) continue;
    // The quadratic for distance 1 from the edge's infinite line, multiplied by ee to avoid
    // divisions. The check of along then keeps only hits between the two ends; the ends themselves
    // belong to the corner test.
    const double a = ee * dot(motion, motion) - ew * ew;
    const double b = 2 * (ee * dot(motion, start) - ew * es);
    const double c = ee * (dot(start, start) - 1) - es * es;
    float s = 0;
    if (!solve_quadratic_min_root(a, b, c, limit, s)) continue;
    const double along = (es + ew * s) / ee;
    if (along < 0 || along > 1) continue;
    const dvec on_edge = p + edge * along;
    if (!approaching(centre, motion, s, on_edge)) continue;
    limit = s;
    time = s;
    touched = on_edge;
    found = true;
  }
}

}  // namespace

vec3 to_unit_space(const vec3& mm) {
  return {mm.x / ellipsoid_radius_x, mm.y / ellipsoid_radius_y, mm.z / ellipsoid_radius_z};
}
vec3 from_unit_space(const vec3& unit) {
  return {unit.x * ellipsoid_radius_x, unit.y * ellipsoid_radius_y, unit.z * ellipsoid_radius_z};
}

bool sweep_triangle(const vec3& centre_f, const vec3& motion_f, float limit, const vec3& a_f, const vec3& b_f,
                    const vec3& c_f, sweep_hit& hit) {
  const dvec centre = of(centre_f), motion = of(motion_f);
  const dvec corners[3] = {of(a_f), of(b_f), of(c_f)};
  const dvec face = cross(corners[1] - corners[0], corners[2] - corners[0]);
  if (!(dot(motion, face) < 0)) return false;
  const dvec n = unit(face);
  const double distance = dot(centre - corners[0], n);
  if (!(distance > 0.1)) return false;
  const double nw = dot(n, motion);
  if (nw >= -0.001 * length(motion)) return false;
  // The times at which the centre is one radius in front of the plane and one behind it. From
  // distance 3 with nw -2 they are 1 and 2, and contact with the plane is possible only between
  // them.
  double t0 = (1 - distance) / nw, t1 = (-1 - distance) / nw;
  if (t1 < t0) std::swap(t0, t1);
  if (t0 > limit || t1 < 0) return false;
  // A sphere that already cuts the plane is treated as touching at the start.
  if (t0 < 0) t0 = 0;

  // The sphere's point nearest the plane touches first. If it lands inside the triangle, no corner
  // or edge can be met sooner, so the search ends here.
  const dvec face_point = centre - n + motion * t0;
  if (inside_triangle(face_point, corners[0], corners[1], corners[2])) {
    hit.time = float(t0);
    hit.normal = narrow(n);
    const dvec at = centre + motion * t0;
    hit.point = narrow(at - n * dot(at - corners[0], n));
    return true;
  }
  // After t1 the sphere has passed the plane entirely, so later corner or edge roots are of no
  // use.
  float bound = float(std::min(t1, double(limit)));
  bool found = false;
  dvec touched;
  double time = 0;
  corner_contacts(centre, motion, corners, bound, found, touched, time);
  edge_contacts(centre, motion, corners, bound, found, touched, time);
  if (!found) return false;
  hit.time = float(time);
  hit.normal = narrow(unit(centre + motion * time - touched));
  hit.point = narrow(touched);
  return true;
}

void touch_triangle(const vec3& a_f, const vec3& b_f, const vec3& c_f, bool& touches, bool& in_front) {
  touches = false;
  in_front = false;
  const dvec corners[3] = {of(a_f), of(b_f), of(c_f)};
  const dvec n = unit(cross(corners[1] - corners[0], corners[2] - corners[0]));
  const double d = dot(corners[0], n);
  if (d <= -1) return;
  in_front = true;
  if (d >= 1) return;
  // The squared radius of the circle in which the sphere cuts the plane: for d = 0.6 it is 0.64, a
  // circle of radius 0.8.
  const double r = 1 - d * d;
  for (int i = 0; i < 3; ++i) {
    const dvec& p = corners[i];
    const dvec& q = corners[(i + 1) % 3];
    const dvec& o = corners[(i + 2) % 3];
    if (dot(p, q - p) >= 0 && dot(p, o - p) >= 0 && dot(p, p) <= r) {
      touches = true;
      return;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const dvec& p = corners[i];
    const dvec& q = corners[(i + 1) % 3];
    // How far the edge lies outward from the centre, measured in the plane. Zero or more puts the
    // centre on the inner side; a negative value passes while the circle still reaches the edge,
    // as -0.7 does with r = 0.64, since 0.49 is less.
    const double side = dot(cross(unit(q - p), n), p);
    if (!(side >= 0 || side * side <= r)) return;
  }
  touches = true;
}

bool sweep_sphere_pair(const vec3& centre_f, const vec3& motion_f, float limit, const vec3& other_f,
                       sweep_hit& hit) {
  const dvec centre = of(centre_f), motion = of(motion_f), other = of(other_f);
  const dvec d = centre - other;
  if (dot(d, d) < 0.01) return false;
  if (!(dot(d, motion) < 0)) return false;
  float s = 0;
  // Centres 5 apart closing at speed 1 give s^2 - 10s + 21 = 0, and the earlier root 3 leaves them
  // 2 apart.
  if (!solve_quadratic_min_root(dot(motion, motion), 2 * dot(motion, d), dot(d, d) - 4, limit, s)) return false;
  const dvec at = centre + motion * s;
  const dvec n = unit(at - other);
  hit.time = s;
  hit.normal = narrow(n);
  hit.point = narrow(other + n);
  return true;
}

}  // namespace tavrin
