// The camera: view matrix, reversed-depth projection and frustum planes.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "graphics/gl/render_camera.h"

namespace tavrin {
namespace {

// Elements are stored row by row, so m[4] is row 1, column 0. With row vectors the translation
// sits in row 3.
float at(const mat4& m, int row, int column) { return m.m[row * 4 + column]; }

// A world point through the camera's view (row-vector form).
Eigen::RowVector4f viewed(const render_camera& camera, const vec3& p) {
  Eigen::Matrix4f view;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) view(r, c) = at(camera.view, r, c);
  return Eigen::RowVector4f(p.x, p.y, p.z, 1) * view;
}

TEST(RenderCamera, ViewOfAQuaternionEqualsEigensRotationAboutThePosition) {
  struct row {
    float angle;
    Eigen::Vector3f axis;
    vec3 position;
  };
  const row rows[] = {
      {0.0f, {0, 1, 0}, {0, 0, 0}},
      {0.7f, {0, 1, 0}, {100, 20, -40}},
      {2.1f, {1, 2, 3}, {-5000, 17, 900}},
      {-1.3f, {1, 0, 0}, {3, 4, 5}},
  };
  for (const row& r : rows) {
    Eigen::Quaternionf q(Eigen::AngleAxisf(r.angle, r.axis.normalized()));
    render_camera camera;
    reset_render_camera(camera);
    set_camera_view(camera, r.position, quat{q.x(), q.y(), q.z(), q.w()}, {1, 2, 3});
    // A row vector multiplied by this matrix turns by the inverse of q, which is what a view
    // needs: world directions are brought into the camera's axes.
    Eigen::Matrix3f rotation = q.toRotationMatrix();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(at(camera.view, i, j), rotation(i, j), 1e-5f);
    const vec3 v{250, -30, 75};
    Eigen::RowVector3f expected = (Eigen::RowVector3f(v.x, v.y, v.z) -
                                   Eigen::RowVector3f(r.position.x, r.position.y, r.position.z)) * rotation;
    Eigen::RowVector4f got = viewed(camera, v);
    // Looser than the matrix check, because positions in the thousands leave a float fewer digits
    // after the point.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got(j), expected(j), 1e-2f);
    EXPECT_FLOAT_EQ(got(3), 1.0f);
    EXPECT_EQ(camera.eye.x, r.position.x);
    // The last argument is only stored as the offset. The expected point above leaves it out, so
    // it must not shift the view.
    EXPECT_EQ(camera.offset.z, 3.0f);
  }
}

TEST(RenderCamera, NearPointGetsDepthOneAndFarPointDepthZero) {
  const float ranges[][2] = {{0.0625f, 1024.0f}, {0.625f, 10240.0f}, {62.5f, 1024000.0f}};
  for (const auto& range : ranges) {
    render_camera camera;
    reset_render_camera(camera);
    camera.near_distance = range[0];
    camera.far_distance = range[1];
    // The distances must be set first, since the projection is built from them.
    build_camera_projection(camera, 640, 360);
    EXPECT_NEAR(projected_depth(camera, range[0]), 1.0f, 1e-5f);
    EXPECT_NEAR(projected_depth(camera, range[1]), 0.0f, 1e-5f);
    EXPECT_GT(projected_depth(camera, range[0] * 2), projected_depth(camera, range[0] * 4)) << "depth falls with distance";
    // The scale is the height over the tangent of half the field of view: 360 / tan(pi/8) is about
    // 869 pixels.
    EXPECT_NEAR(camera.projection_scale_px, 360.0f / std::tan(3.14159265f / 8), 1e-2f);
  }
}

TEST(RenderCamera, SixPlanesClassifyPoints) {
  render_camera camera;
  reset_render_camera(camera);
  camera.near_distance = 1;
  camera.far_distance = 1000;
  build_camera_projection(camera, 400, 400);
  // Looking down +z from the origin, fov pi/4: the half-width at distance d is d tan(pi/8) ~ 0.414 d.
  struct row {
    vec3 point;
    bool inside;
  };
  // At distance 10 the half-width is about 4.14, so 3 is inside and 5 outside; at 999 it is about
  // 414, so -300 is inside. The points at 0.5, 1500 and -10 fail on depth, against a range of 1 to
  // 1000.
  const row rows[] = {
      {{0, 0, 10}, true},     {{3, 3, 10}, true},      {{5, 0, 10}, false}, {{0, -5, 10}, false},
      {{0, 0, 0.5f}, false},  {{0, 0, 1500}, false},   {{0, 0, -10}, false}, {{-300, 0, 999}, true},
  };
  for (const row& r : rows)
    EXPECT_EQ(point_in_frustum(camera, r.point), r.inside) << r.point.x << " " << r.point.y << " " << r.point.z;
  // Turned half a turn about y: the same points behind become visible.
  set_camera_view(camera, {0, 0, 0}, quat{0, 1, 0, 0}, {});
  // The projection isn't built again after the turn, so set_camera_view alone has to bring the
  // frustum planes up to date.
  EXPECT_TRUE(point_in_frustum(camera, {0, 0, -10}));
  EXPECT_FALSE(point_in_frustum(camera, {0, 0, 10}));
}

}  // namespace
}  // namespace tavrin
