// Small parts of a traced frame: the camera constants' corner rays and
// inverses, the tile workers' bands, and the traced size of a window.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "graphics/gl/render_camera.h"
#include "graphics/rt/camera_constants.h"
#include "graphics/rt/tile_dispatch.h"
#include "graphics/rt/trace_scale.h"

namespace tavrin::test {
namespace {

// Three independent tests compare results with answers worked out by hand. The camera test builds
// the view, then the projection, then the constants, since the constants are filled from both
// matrices. The worker test keeps one started set of workers through jobs of different band
// counts. The scale test switches a setting that outlives the call, and switches it back at the
// end.
TEST(camera_constants, corner_rays_and_inverses_of_a_turned_camera) {
  render_camera camera;
  reset_render_camera(camera);
  float half = 0.70710678f;  // a quarter turn about y
  set_camera_view(camera, vec3{10, 2, -4}, quat{0, half, 0, half}, vec3{1, 2, 3});
  build_camera_projection(camera, 320, 180);
  CONSTANTS c;
  fill_camera_constants(c, camera.view, camera.projection, 320, 180);
  EXPECT_NEAR(c.gCameraPos[0], 10, 1e-4);
  EXPECT_NEAR(c.gCameraPos[1], 2, 1e-4);
  EXPECT_NEAR(c.gCameraPos[2], -4, 1e-4);
  EXPECT_EQ(c.gResolution[0], 320);
  EXPECT_EQ(c.gResolution[1], 180);
  EXPECT_FLOAT_EQ(c.world_to_screen_factor, 180 * camera.projection.m[5]);
  // In view space the corners are (+-tan * aspect, +-tan, 1); the view turns them into the world.
  float t = std::tan(0.785398185f / 2), a = 320.0f / 180.0f;
  struct corner {
    const float* ray;
    float x, y;
  } corners[] = {{c.gFrustumRayTL, -1, 1}, {c.gFrustumRayTR, 1, 1}, {c.gFrustumRayBL, -1, -1}, {c.gFrustumRayBR, 1, -1}};
  for (const corner& k : corners) {
    float v[3] = {k.x * t * a, k.y * t, 1};
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    float world[3];
    // Row vector times the upper 3x3 of the inverse view; the fourth row is left out so that the
    // camera's position cannot shift a direction. The top left corner is (-0.7364, 0.4142, 1), of
    // length 1.309.
    for (int j = 0; j < 3; ++j) world[j] = (v[0] * c.gViewInv[j] + v[1] * c.gViewInv[4 + j] + v[2] * c.gViewInv[8 + j]) / len;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(k.ray[j], world[j], 1e-4) << k.x << "," << k.y;
  }
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      float product = 0;
      for (int k = 0; k < 4; ++k) product += c.gView[r * 4 + k] * c.gViewInv[k * 4 + col];
      EXPECT_NEAR(product, r == col ? 1 : 0, 1e-4);
    }
}

TEST(tile_workers, every_band_runs_once_in_every_job) {
  tile_workers workers;
  ASSERT_TRUE(workers.start(3));
  for (uint32_t bands : {0u, 1u, 7u, 100u}) {
    std::vector<std::atomic<int>> runs(bands);
    // Atomic because bands may run on several threads at once. run may return only when its last
    // band is done: the counts are read right after the loop.
    for (int job = 0; job < 20; ++job) workers.run(bands, [&](uint32_t band) { runs[band].fetch_add(1); });
    for (uint32_t b = 0; b < bands; ++b) EXPECT_EQ(runs[b].load(), 20) << bands << " bands, band " << b;
  }
  workers.stop();
}

TEST(trace_scale, half_the_window_and_window_pixels_through_the_ratio) {
  trace_size s = traced_size_of(641, 1);
  EXPECT_EQ(s.width, 320u);
  EXPECT_EQ(s.height, 1u);
  int32_t x = 0, y = 0;
  window_to_traced(640, 360, 639, 359, x, y);
  EXPECT_EQ(x, 319);
  EXPECT_EQ(y, 179);
  // Integer division would turn -1 into 0, a pixel inside the picture, so the result has to round
  // down.
  window_to_traced(640, 360, -1, 360, x, y);
  EXPECT_EQ(x, -1) << "outside stays outside";
  EXPECT_EQ(y, 180);
  set_full_resolution_tracing(true);
  EXPECT_EQ(traced_size_of(641, 3).width, 641u);
  set_full_resolution_tracing(false);
}

}  // namespace
}  // namespace tavrin::test
