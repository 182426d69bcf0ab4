// Visibility tests against a brute-force corner check, and the screen ray.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "graphics/gl/view_tests.h"

namespace tavrin {
namespace {

// The camera stands at (10, 20, 30) and the identity rotation looks along +z, so the near plane
// lies at z = 31 and the far plane at z = 1030. The box and sphere numbers further down depend on
// this.
render_camera looking_north() {
  render_camera camera;
  reset_render_camera(camera);
  camera.near_distance = 1;
  camera.far_distance = 1000;
  set_camera_view(camera, {10, 20, 30}, {0, 0, 0, 1}, {0, 0, 0});
  build_camera_projection(camera, 320, 180);
  return camera;
}

float distance_to(const vec4& plane, const vec3& p) { return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w; }

// Points count as hidden only when one single plane has them all behind it. Points that are
// outside different planes still count as visible, so this is the cautious answer the fast tests
// have to match, not an exact intersection. The margin moves each plane outwards; a distance of
// exactly -margin is not behind.
bool all_behind_one_plane(const render_camera& camera, const vec3* points, int count, float margin) {
  for (const vec4& plane : camera.frustum_planes) {
    int behind = 0;
    for (int i = 0; i < count; ++i) behind += distance_to(plane, points[i]) + margin < 0;
    if (behind == count) return true;
  }
  return false;
}

TEST(ViewTests, RandomBoxesQuadsAndSpheresAgreeWithTheCornerTest) {
  render_camera camera = looking_north();
  // The fixed seed repeats the same cases from run to run with the same standard library.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(-1500, 1500), extent(0, 300);
  for (int i = 0; i < 2000; ++i) {
    vec3 centre = {place(random), place(random), place(random)};
    vec3 size = {extent(random), extent(random), extent(random)};
    vec3 corners[8];
    for (int c = 0; c < 8; ++c)
      corners[c] = {centre.x + (c & 1 ? 0.5f : -0.5f) * size.x, centre.y + (c & 2 ? 0.5f : -0.5f) * size.y,
                    centre.z + (c & 4 ? 0.5f : -0.5f) * size.z};
    EXPECT_EQ(box_visible(camera, centre, size), !all_behind_one_plane(camera, corners, 8, 0));

    vec3 offsets[4], points[4];
    for (int c = 0; c < 4; ++c) {
      // The offsets run from -150 to 150 on each axis and are relative to the centre, which is the
      // form `quad_visible` takes; the reference check needs the absolute points.
      offsets[c] = {extent(random) - 150, extent(random) - 150, extent(random) - 150};
      vec3_add(centre, offsets[c], points[c]);
    }
    float margin = extent(random);
    EXPECT_EQ(quad_visible(camera, centre, offsets, margin), !all_behind_one_plane(camera, points, 4, margin));

    float radius = extent(random);
    EXPECT_EQ(sphere_visible(camera, centre, radius), !all_behind_one_plane(camera, &centre, 1, radius));
  }
}

TEST(ViewTests, ABoxStraddlingAPlaneWithItsCentreOutsideIsVisible) {
  render_camera camera = looking_north();
  // Just behind the camera (outside the near plane), reaching in front of it.
  vec3 centre = {10, 20, 29.5f}, size = {2, 2, 4};
  // The box reaches from z = 27.5 to 31.5, half a unit past the near plane at 31, while its centre
  // stays outside.
  EXPECT_FALSE(point_in_frustum(camera, centre));
  EXPECT_TRUE(box_visible(camera, centre, size));
  EXPECT_FALSE(box_visible(camera, {10, 20, 20}, {2, 2, 2}));
  // A centre at z = 20 is 11 behind the near plane: a radius of 11 just touches it and counts as
  // visible, while 8 leaves a gap of 3.
  EXPECT_TRUE(sphere_visible(camera, {10, 20, 20}, 11));
  EXPECT_FALSE(sphere_visible(camera, {10, 20, 20}, 8));
}

TEST(ViewTests, CentreRayLooksAlongTheViewAndEndsAtTheFarDistance) {
  render_camera camera = looking_north();
  screen_ray ray = ray_through_pixel(camera, 320, 180, 160, 90, false);
  // The ray starts at the eye itself, not on the near plane: z is 30, not 31.
  EXPECT_NEAR(ray.start.x, 10, 1e-3);
  EXPECT_NEAR(ray.start.z, 30, 1e-3);
  EXPECT_NEAR(ray.direction.z, 1, 1e-6);
  EXPECT_NEAR(ray.length, 1000, 1e-2);
  // With the last argument true the ray is given in view space, where the eye is the origin.
  screen_ray view = ray_through_pixel(camera, 320, 180, 160, 90, true);
  EXPECT_NEAR(view.start.x, 0, 1e-6);
  // The top-left pixel's ray points up and to the left.
  screen_ray corner = ray_through_pixel(camera, 320, 180, 0, 0, false);
  EXPECT_LT(corner.direction.x, 0);
  EXPECT_GT(corner.direction.y, 0);
  // A point along the ray projects back to that pixel's corner of the view.
  vec3 p = {corner.start.x + corner.direction.x * 100, corner.start.y + corner.direction.y * 100,
            corner.start.z + corner.direction.z * 100};
  vec4 clip, viewed;
  // Row vectors go through the view and then the projection; after the division by w the upper
  // left corner of the view is (-1, 1).
  vec4_mul_mat4({p.x, p.y, p.z, 1}, camera.view, viewed);
  vec4_mul_mat4(viewed, camera.projection, clip);
  EXPECT_NEAR(clip.x / clip.w, -1, 1e-4);
  EXPECT_NEAR(clip.y / clip.w, 1, 1e-4);
}

}  // namespace
}  // namespace tavrin
