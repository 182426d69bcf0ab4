// geometry/ray_triangle.h: the ray-triangle test of the mouse picking and
// the editors' gizmos (Moller-Trumbore), and the point of a line nearest
// to a ray.
//
// Pure functions; any thread.
#pragma once
#include "geometry/math3d.h"

namespace tavrin {

// Whether the ray from `origin` along the unit `direction` hits the
// triangle (a, b, c) within [0, length]; `t` is the distance along the ray.
// One-sided (two_sided false): a determinant below 1e-6 rejects, so only
// triangles whose winding faces the ray count. Two-sided: |determinant|
// below 1e-6 rejects. Barycentric u and v lie in [0, 1] with u + v <= 1.
bool ray_triangle_hit(const vec3& origin, const vec3& direction, float length, const vec3& a, const vec3& b,
                      const vec3& c, bool two_sided, float& t);

// The point of the line {origin, direction} nearest to the ray through
// `start` and `end`; false when the two are parallel (or either is empty).
bool line_nearest_point(vec3& out, const vec3& start, const vec3& end, const vec3& line_origin,
                        const vec3& line_direction);

}  // namespace tavrin
