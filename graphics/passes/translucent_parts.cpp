/*
 * Turns a mesh group's box into the bounds the translucent sort reads, then appends the record.
 * One loop over the corners gathers the axis limits, the largest squared distance and the yaw
 * extent, and the record is filled from these. The list's yaw matrix must be set before a part is
 * added, because the bounds are worked out at once.
 */
#include "graphics/passes/translucent_parts.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr float pi_f = 3.14159265358979f;

// Angles on the circle: the extent [first, first + width] widened by each
// angle outside it, towards the nearer side.
struct yaw_extent {
  double first = 0, width = 0;
  point_xz at_first, at_last;
  bool empty = true;

  void add(double angle, const point_xz& at) {
    if (empty) {
      first = angle;
      at_first = at_last = at;
      empty = false;
      return;
    }
    // The offset from first is brought into 0 to two_pi. With first 0 and width 0.5, angle -0.2
    // gives 6.083: going back by 0.2 is nearer than going on by 5.583, so first becomes -0.2 and
    // width 0.7.
    double offset = std::fmod(angle - first, two_pi);
    if (offset < 0) offset += two_pi;
    if (offset <= width) return;
    if (offset - width <= two_pi - offset) {
      width = offset;
      at_last = at;
    } else {
      width += two_pi - offset;
      first = angle;
      at_first = at;
    }
  }
};

float nearest_on_axis(float low, float high) {
  if (low <= 0 && high >= 0) return 0;
  return std::min(std::fabs(low), std::fabs(high));
}

}  // namespace

void translucent_part_bounds(const vec3& box_min, const vec3& box_max, const mat4& placement, const vec3& camera,
                             const mat3& yaw, translucent_draw_record& r) {
  float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
  float farthest2 = 0;
  yaw_extent extent;
  for (int corner = 0; corner < 8; ++corner) {
    const vec4 local{corner & 1 ? box_max.x : box_min.x, corner & 2 ? box_max.y : box_min.y,
                     corner & 4 ? box_max.z : box_min.z, 1.0f};
    vec4 placed;
    vec4_mul_mat4(local, placement, placed);
    const vec3 relative{placed.x - camera.x, placed.y - camera.y, placed.z - camera.z};
    vec3 p;
    vec3_mul_mat3(relative, yaw, p);
    const float c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], c[a]);
      high[a] = std::max(high[a], c[a]);
    }
    farthest2 = std::max(farthest2, p.x * p.x + p.y * p.y + p.z * p.z);
    extent.add(std::atan2(-double(p.x), double(p.z)), point_xz{p.x, p.z});
  }
  float nearest2 = 0;
  for (int a = 0; a < 3; ++a) {
    r.box_min[a] = std::round(low[a]);
    r.box_max[a] = std::round(high[a]);
    // Uses the limits before rounding. An axis whose range takes in 0 adds nothing, so a box
    // around the camera has nearest 0.
    const float n = nearest_on_axis(low[a], high[a]);
    nearest2 += n * n;
  }
  r.nearest = std::sqrt(nearest2);
  r.farthest = std::sqrt(farthest2);
  const double last = extent.first + extent.width;
  // first is always an atan2 result and width is never negative, so only the upper end can pass
  // pi.
  if (last > pi_f) {
    r.yaw_first = r.yaw_last = -pi_f;
  } else {
    r.yaw_first = float(extent.first);
    r.yaw_last = float(last);
  }
  r.at_first = extent.at_first;
  r.at_last = extent.at_last;
}

void add_translucent_part(translucent_draw_record record, const vec3& box_min, const vec3& box_max,
                          const vec3& camera) {
  record.kind = translucent_mesh_group;
  translucent_part_bounds(box_min, box_max, record.placement, camera, translucent_list().yaw, record);
  add_translucent_record(record);
}

}  // namespace tavrin
