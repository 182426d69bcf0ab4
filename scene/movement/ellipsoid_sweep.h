// scene/movement/ellipsoid_sweep.h: the avatar's ellipsoid moving through
// triangles and other avatars, in the ellipsoid's unit space (every
// coordinate divided by the radii 300, 900, 300 mm), where the avatar is a
// unit sphere.
//
// The sphere's centre c moves by w per unit of time; a sweep looks for the
// first contact before `limit`. Plane distances and the quadratics are
// formed in double precision.
//
// Pure functions: any thread.
#pragma once
#include "geometry/math3d.h"

namespace tavrin {

constexpr float ellipsoid_radius_x = 300.0f, ellipsoid_radius_y = 900.0f, ellipsoid_radius_z = 300.0f;

struct sweep_hit {
  float time = 0;
  vec3 normal;  // unit, from the touched point towards the centre
  vec3 point;   // the touched point
};

// Millimetres to unit space and back, component by component.
vec3 to_unit_space(const vec3& mm);
vec3 from_unit_space(const vec3& unit);

// The first contact of the moving sphere with the (still) triangle a, b, c
// before `limit`: only a triangle facing the motion counts, and a centre
// already within 0.1 of its plane (or behind it) passes.
bool sweep_triangle(const vec3& centre, const vec3& motion, float limit, const vec3& a, const vec3& b,
                    const vec3& c, sweep_hit& hit);

// Whether the unit sphere at the origin touches the triangle (whose corners
// are given relative to the centre), and whether the centre is in front of
// its plane (not more than one radius behind).
void touch_triangle(const vec3& a, const vec3& b, const vec3& c, bool& touches, bool& in_front);

// The first contact of the moving sphere with a still unit sphere at
// `other` before `limit` (centres 2 apart); no contact when the centres
// nearly coincide or the spheres are not approaching.
bool sweep_sphere_pair(const vec3& centre, const vec3& motion, float limit, const vec3& other, sweep_hit& hit);

}  // namespace tavrin
