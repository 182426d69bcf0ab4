/*
 * Moves a sphere along a segment and finds its first contact with a triangle, or with the
 * triangles picked by walking a tree. sweep_sphere_triangle tries an overlap at the start, then
 * the face, then the edges and corners. sweep_sphere_tree scales the stored corners, drops distant
 * triangles with may_touch and hands it the others. The contact in best is input as well as
 * output: its distance bounds each later test, so it must hold the segment's length before the
 * first call, and each hit shortens the remaining search.
 */
#include "geometry/swept_sphere.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin {

namespace {

struct v3 {
  double x, y, z;
};
v3 make(const double p[3]) { return {p[0], p[1], p[2]}; }
v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
v3 operator*(v3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

void store(const v3& v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// The closest point of triangle abc to p (regions of the corners, edges
// and face).
v3 closest_on_triangle(v3 p, v3 a, v3 b, v3 c) {
  // The dot products d1 to d6 place p along ab and ac as seen from each corner in turn. Corner
  // regions are tested before the edges that end there.
  const v3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const v3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  // vc is c's unnormalised barycentric weight; zero or less puts p beyond edge ab. With a =
  // (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,-1,0), d1 = 4, d3 = -12 and vc = -64, so the
  // result lies 4 / 16 along ab, at (1,0,0).
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const v3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  // d4 - d3 and d5 - d6 measure p along bc from b and from c; both must be non-negative for p to
  // lie beside that edge.
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // Only the face is left. Dividing by the sum turns the weights into fractions adding up to 1,
  // with a's share implied.
  const double denominator = 1.0 / (va + vb + vc);
  return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// The earliest t in [0, limit] where |m + t d| = r for a unit d, from
// outside (|m| > r): the entry of the segment into the sphere.
bool enter_sphere(v3 m, v3 d, double r, double limit, double& t) {
  const double b = dot(m, d), c = dot(m, m) - r * r;
  // A start inside the sphere or a motion that does not approach its centre has no entry.
  if (c <= 0 || b >= 0) return false;
  const double discriminant = b * b - c;
  if (discriminant < 0) return false;
  // The smaller root of t² + 2bt + c = 0, whose leading factor is 1 only because d is unit length.
  // For m = (-5,0,0), d = (1,0,0) and r = 1, b = -5 and c = 24, giving t = 5 - 1 = 4.
  t = -b - std::sqrt(discriminant);
  return t >= 0 && t <= limit;
}

// The earliest t in [0, limit] where the segment's point comes within r of
// the infinite line through a along e, the closest point lying on the edge.
bool enter_edge(v3 o, v3 d, v3 a, v3 e, double r, double limit, double& t) {
  const double ee = dot(e, e);
  if (ee <= 0) return false;
  const v3 m = o - a;
  // Taking out the parts along the edge leaves a point moving towards a circle of radius r. The
  // shortened direction is no longer unit length, so qa stays in the quadratic.
  const v3 dp = d - e * (dot(d, e) / ee);
  const v3 mp = m - e * (dot(m, e) / ee);
  const double qa = dot(dp, dp), qb = dot(mp, dp), qc = dot(mp, mp) - r * r;
  // Motion parallel to the edge, or a start already within r of its infinite line, can first meet
  // the edge only at a corner, which enter_sphere covers.
  if (qa <= 1e-18 || qc <= 0 || qb >= 0) return false;
  const double discriminant = qb * qb - qa * qc;
  if (discriminant < 0) return false;
  t = (-qb - std::sqrt(discriminant)) / qa;
  if (t < 0 || t > limit) return false;
  // s is the touched place as a fraction of the edge; outside 0 to 1 the contact is on the line
  // but beyond the edge.
  const double s = dot(o + d * t - a, e) / ee;
  return s >= 0 && s <= 1;
}

// Records a contact only when it is strictly nearer than best, so the earlier of two equal ones
// stays. The normal is zero when the centre coincides with the touched point, as with a zero
// radius.
bool take(double t, v3 point, v3 centre, sweep_contact& best) {
  if (t >= best.distance) return false;
  best.distance = t;
  store(point, best.point);
  v3 n = centre - point;
  const double length = std::sqrt(dot(n, n));
  n = length > 0 ? n * (1.0 / length) : v3{0, 0, 0};
  store(n, best.normal);
  return true;
}

// Whether the triangle can lie within the sphere's reach of the segment
// up to `limit`: false only when the segment stays farther from the
// corners' centre than the corners' spread plus the radius (with a margin
// for rounding), so that no contact is lost.
bool may_touch(const sphere_sweep& sweep, double limit, const double corners[3][3]) {
  const v3 a = make(corners[0]), b = make(corners[1]), c = make(corners[2]);
  const v3 centre = (a + b + c) * (1.0 / 3.0);
  // A sphere around the centroid with this squared radius encloses the whole triangle.
  const double spread2 = std::max({dot(a - centre, a - centre), dot(b - centre, b - centre), dot(c - centre, c - centre)});
  const v3 o = make(sweep.origin), d = make(sweep.direction);
  const v3 m = centre - o;
  const double dd = dot(d, d);
  // The inner max keeps the bounds of clamp in order for a negative limit. A zero direction leaves
  // the origin as the only point examined.
  const double along = dd > 0 ? std::clamp(dot(m, d) / dd, 0.0, std::max(limit, 0.0)) : 0.0;
  const v3 gap = m - d * along;
  const double reach = std::sqrt(spread2) + sweep.radius;
  const double margin = 1e-6 * (reach + std::sqrt(dot(m, m))) + 1e-6;
  return dot(gap, gap) <= (reach + margin) * (reach + margin);
}

// A stack of node references that stays on the machine stack for the
// depths trees have, and grows on the heap beyond.
class reference_stack {
 public:
  bool empty() const { return size_ == 0; }
  void push(uint32_t reference) {
    if (size_ < inline_count) {
      inline_[size_++] = reference;
      return;
    }
    // On the first overflow the inline entries are copied too, so beyond 96 entries spill_ holds
    // the entire stack and its back is the top.
    if (size_ == inline_count) spill_.assign(inline_, inline_ + inline_count);
    spill_.push_back(reference);
    size_++;
  }
  // The stack must not be empty, or size_ would wrap. Back at 96 entries the inline copy,
  // untouched meanwhile, is current again, so spill_ is cleared for the next overflow to refill.
  uint32_t pop() {
    size_--;
    if (size_ < inline_count) return inline_[size_];
    const uint32_t reference = spill_.back();
    spill_.pop_back();
    if (size_ == inline_count) spill_.clear();
    return reference;
  }

 private:
  static constexpr size_t inline_count = 96;
  uint32_t inline_[inline_count];
  size_t size_ = 0;
  std::vector<uint32_t> spill_;
};

}  // namespace

bool sweep_sphere_triangle(const sphere_sweep& sweep, const double pa[3], const double pb[3], const double pc[3],
                           sweep_contact& best) {
  const v3 o = make(sweep.origin), d = make(sweep.direction), a = make(pa), b = make(pb), c = make(pc);
  const double r = sweep.radius;
  const double limit = std::min(best.distance, sweep.length);
  const v3 start_closest = closest_on_triangle(o, a, b, c);
  const v3 start_gap = o - start_closest;
  // This must come first: the later entry tests reject a start already within the radius.
  if (dot(start_gap, start_gap) <= r * r) {
    if (0 >= best.distance) return false;
    best.distance = 0;
    store(start_closest, best.point);
    const double length = std::sqrt(dot(start_gap, start_gap));
    store(length > 0 ? start_gap * (1.0 / length) : v3{0, 0, 0}, best.normal);
    return true;
  }
  // The face: the plane at distance r, the touched point inside.
  v3 n = cross(b - a, c - a);
  const double area = std::sqrt(dot(n, n));
  // A triangle without area has no normal and goes straight to the edge and corner tests.
  if (area > 0) {
    n = n * (1.0 / area);
    const double d0 = dot(o - a, n), dn = dot(d, n);
    // Opposite signs mean that the centre is approaching the plane, from whichever side it is on.
    if (d0 * dn < 0) {
      const double side = d0 > 0 ? 1.0 : -1.0;
      // With the centre 5 above the plane, dn = -1 and r = 1, t = (1 - 5) / -1 = 4. A sphere
      // already cutting the plane gets a negative t and is left to the edges.
      const double t = (side * r - d0) / dn;
      if (t >= 0 && t <= limit) {
        const v3 centre = o + d * t;
        const v3 touched = centre - n * (side * r);
        const v3 closest = closest_on_triangle(touched, a, b, c);
        const v3 gap = touched - closest;
        // The touched point is inside when it is its own closest point, within rounding that grows
        // with the coordinates. The edges lie in the same plane, so none can be touched sooner and
        // the search ends here.
        if (dot(gap, gap) <= 1e-18 * std::max(1.0, dot(touched, touched)))
          return take(t, touched, centre, best);
      }
    }
  }
  // The edges and corners: the first of them entered.
  double first = limit;
  bool found = false;
  v3 point{0, 0, 0};
  const v3 corners[3] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    double t = 0;
    const v3 from = corners[i], to = corners[(i + 1) % 3];
    // Passing first as the limit makes each later edge or corner compete with the nearest one so
    // far.
    if (enter_edge(o, d, from, to - from, r, first, t) && t <= first) {
      const v3 e = to - from;
      first = t;
      point = from + e * (dot(o + d * t - from, e) / dot(e, e));
      found = true;
    }
    // Each corner is the start of exactly one edge, so testing from alone covers all three.
    if (enter_sphere(o - from, d, r, first, t) && t <= first) {
      first = t;
      point = from;
      found = true;
    }
  }
  return found && take(first, point, o + d * first, best);
}

bool sweep_may_reach_box(const sphere_sweep& sweep, double limit, const double box_min[3], const double box_max[3]) {
  // The segment clipped to each slab of the box grown by the radius.
  double enter = 0, leave = std::max(limit, 0.0);
  for (int k = 0; k < 3; k++) {
    const double margin = 1e-6 * (std::abs(box_min[k]) + std::abs(box_max[k]) + sweep.radius) + 1e-6;
    const double low = box_min[k] - sweep.radius - margin, high = box_max[k] + sweep.radius + margin;
    const double o = sweep.origin[k], d = sweep.direction[k];
    // A motion parallel to the slab never crosses its faces, and dividing by zero must be avoided,
    // so only the origin decides.
    if (d == 0) {
      if (o < low || o > high) return false;
      continue;
    }
    // For a box from 10 to 12, radius 1, origin 0 and direction 1, the slab is crossed from about
    // 9 to 13; a limit of 5 ends before that and gives false.
    double t0 = (low - o) / d, t1 = (high - o) / d;
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (!(enter <= leave)) return false;
  }
  return true;
}

bool sweep_sphere_tree(const sphere_sweep& sweep, const built_collision_mesh& mesh, double scale, sweep_contact& best,
                       uint64_t* tested) {
  if (mesh.nodes.empty() || scale <= 0) return false;
  bool hit = false;
  reference_stack stack;
  stack.push(0);
  while (!stack.empty()) {
    const uint32_t reference = stack.pop();
    if (reference == empty_child) continue;
    if (reference & leaf_reference) {
      // A leaf reference carries the index of its first triangle; the run goes on to the one
      // marked last_in_leaf, or to the end of the array.
      for (uint32_t i = reference & ~leaf_reference; i < mesh.triangles.size(); i++) {
        const collision_triangle& t = mesh.triangles[i];
        double corners[3][3];
        for (int k = 0; k < 3; k++)
          for (int axis = 0; axis < 3; axis++) corners[k][axis] = t.corners[k][axis] * scale;
        if (may_touch(sweep, std::min(best.distance, sweep.length), corners)) {
          if (tested) ++*tested;
          if (sweep_sphere_triangle(sweep, corners[0], corners[1], corners[2], best)) hit = true;
        }
        if (t.last_in_leaf) break;
      }
      continue;
    }
    if (reference >= mesh.nodes.size()) continue;
    const collision_node& node = mesh.nodes[reference];
    const int axis = node.axis;
    const double reach = std::min(best.distance, sweep.length);
    const double from = sweep.origin[axis], to = from + sweep.direction[axis] * reach;
    // Splits are in unscaled tree units, so the swept extent is divided by scale. From 10 to 30
    // with radius 2 and scale 2 it is 4 to 16: a split at 20 skips the high child, one at 10 keeps
    // both.
    const double low = (std::min(from, to) - sweep.radius) / scale;
    const double high = (std::max(from, to) + sweep.radius) / scale;
    if (high >= node.split) stack.push(node.high);
    // Straddling triangles may lie on both sides of the split, so this child is visited whatever
    // the extent.
    stack.push(node.straddling);
    if (low <= node.split) stack.push(node.low);
  }
  return hit;
}

}  // namespace tavrin
