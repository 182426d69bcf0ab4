// geometry/swept_sphere.h: a sphere swept along a segment against triangles
// and against the triangles that a collision tree selects: the first
// contact along the segment, where it touches and the normal there.
//
// A sweep starting within its radius of a triangle touches it at
// distance 0. Pure functions of their arguments; any thread.
#pragma once
#include <cstdint>

#include "geometry/collision_tree.h"

namespace tavrin {

struct sphere_sweep {
  double origin[3] = {};
  double direction[3] = {};  // unit length
  double length = 0;         // the segment's length, the farthest contact
  double radius = 0;
};

struct sweep_contact {
  double distance = 0;    // along the segment
  double point[3] = {};   // the touched point of the triangle
  double normal[3] = {};  // unit, from the touched point towards the sphere's centre
};

// Whether the sweep touches the triangle nearer than `best.distance` (the
// segment's length when there is no contact yet); `best` then holds it.
bool sweep_sphere_triangle(const sphere_sweep& sweep, const double a[3], const double b[3], const double c[3],
                           sweep_contact& best);

// Whether the sweep up to `limit` along its segment can touch anything in
// the axis-aligned box: false only when the sphere stays clear of the box
// (a small margin for rounding), so a false skips no contact.
bool sweep_may_reach_box(const sphere_sweep& sweep, double limit, const double box_min[3], const double box_max[3]);

// The same over the triangles of a built tree whose integer corners are
// multiplied by `scale` (the sweep is in the scaled units); only the
// triangles of the leaves the swept segment's box reaches are looked at,
// and of those only the ones that can come within the sphere's radius
// of the segment are tested. `tested`, when given, counts the triangles
// tested.
bool sweep_sphere_tree(const sphere_sweep& sweep, const built_collision_mesh& mesh, double scale, sweep_contact& best,
                       uint64_t* tested = nullptr);

}  // namespace tavrin
