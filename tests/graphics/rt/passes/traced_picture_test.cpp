// The coloured boxes on the land drawn by rays at the full tracing size,
// with a mirror hung beside the red box and a green glass pane before it,
// against a reviewed reference picture; the mirror shows a box standing in
// the area behind the camera.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/graphics/rt/passes/traced_scene.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/graphics/rt/passes/goldens";
// The tracer is deterministic; the tolerance covers rounding of the
// trilinear land texture and the sun's shadow edges between builds.
constexpr golden_tolerance picture_tolerance{8, 0.005};

constexpr size_t red_box = 0, mirror = 5, pane = 6, box_behind = 7;

void boxes_mirror_and_pane() {
  traced_world& w = world();
  w.areas = {{area_here, 0, 3}, {area_north, 0, 3}, {area_south, 0, 3}};
  for (int x : {8, 9, 11, 12}) w.areas.push_back({uint16_t(x + 256 * 11), 0, 3});
  add_box({.area = area_here, .x = 34000, .z = 60000, .colour = 0xFF2020E0u});   // red
  add_box({.area = area_north, .x = 30000, .z = 2000, .colour = 0xFF20E020u});   // green
  add_box({.area = area_north, .x = 38000, .z = 6000, .colour = 0xFFE02020u});   // blue
  add_box({.area = area_north, .x = 34000, .z = 14000, .colour = 0xFF20E0E0u});  // yellow
  add_box({.area = area_here, .x = 36000, .z = 64000, .colour = 0x80FFC040u});   // light blue glass box
  // A mirror 2 m wide and 2.4 m high hung 1.5 m up left of the red box,
  // turned to show what stands behind the camera.
  add_box({.area = area_here, .x = 31576, .z = 57880, .size = {1.0f, 1.2f, 0.05f}, .yaw = -0.09f,
           .colour = 0xFFFFFFFFu, .metallic = 1, .smoothness = 1, .lift = 1500});
  // A green glass pane of 2.4 x 2 m before the red box's right side.
  add_box({.area = area_here, .x = 35500, .z = 57000, .size = {1.2f, 1.0f, 0.03f}, .yaw = 0.35f,
           .colour = 0x7060FF40u, .lift = 300});
  // A magenta box of 8 m in the area behind the camera.
  add_box({.area = area_south, .x = 30500, .z = 60000, .size = {4, 4, 4}, .colour = 0xFFE020E0u});
}

bool magenta(const uint8_t* p) { return p[0] > 120 && p[2] > 120 && p[1] < p[0] / 2 && p[1] < p[2] / 2; }

TEST_F(traced_scene, BoxesWithAMirrorAndAGlassPaneEqualTheReferencePicture) {
  boxes_mirror_and_pane();
  world().shadow_maps = 3;
  start_traced();
  wait_traced(2);
  const rgba_image picture = traced_picture();
  ASSERT_EQ(picture.width, uint32_t(width));
  ASSERT_EQ(picture.height, uint32_t(height));
  EXPECT_TRUE(matches_golden(picture, goldens / "boxes_mirror_glass.png", picture_tolerance));

  const std::vector<int32_t> objects = object_image();
  size_t mirror_pixels = 0, pane_pixels = 0, red_pixels = 0, behind_ids = 0, magenta_in_mirror = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const int32_t o = objects[i];
    mirror_pixels += o == int32_t(mirror);
    pane_pixels += o == int32_t(pane);
    red_pixels += o == int32_t(red_box);
    behind_ids += o == int32_t(box_behind);
    if (o == int32_t(mirror)) magenta_in_mirror += magenta(&picture.pixels[i * 4]);
  }
  std::printf("mirror %zu, pane %zu, red %zu pixels; magenta in the mirror %zu\n", mirror_pixels, pane_pixels,
              red_pixels, magenta_in_mirror);
  EXPECT_GT(mirror_pixels, 500u);
  EXPECT_GT(pane_pixels, 200u) << "the glass pane takes the ids of its pixels";
  EXPECT_GT(red_pixels, 1000u);
  EXPECT_EQ(behind_ids, 0u) << "the box behind the camera has no pixel of its own";
  EXPECT_GT(magenta_in_mirror, 20u) << "but the mirror shows it";
}

}  // namespace
}  // namespace tavrin::test
