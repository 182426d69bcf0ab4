/*
 * Tests how the window system turns its visible windows into one frame. The picture tests draw
 * windows, call present_windows and read back the frame the host received, while the snapshot test
 * looks at the layer list that take_snapshot returns. Each test builds its own harness, so no
 * state passes between them.
 */
#include "winsys/compositor.h"

#include <gtest/gtest.h>

#include "tests/support/winsys_scene.h"

namespace tavrin {
namespace {

// Puts byte 0 in the low bits, so a BGRA pixel reads as 0xAARRGGBB, the form of the colour
// constants below. x and y must lie inside the frame.
uint32_t pixel(const kept_frame& frame, int32_t x, int32_t y) {
  const uint8_t* p = frame.bgra.data() + (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Source-over for each colour channel, rounded to nearest by the 127, with an opaque result. Top
// 32 over 192 at alpha 128 gives (4096 + 24384 + 127) / 255 = 112.
uint32_t blended(uint32_t top, uint32_t under, uint32_t alpha) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t t = (top >> shift) & 0xFF, u = (under >> shift) & 0xFF;
    out |= ((t * alpha + u * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

TEST(Compositor, WindowsAreLaidOverTheBackgroundInZOrderWithTheirAlpha) {
  winsys_harness h;
  open_two_window_scene(h);
  bgra_surface frame;
  present_windows(h.system, frame);
  kept_frame shown = h.host.last_frame();
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  struct probe {
    int32_t x, y;
    uint32_t expected;
  };
  const probe probes[] = {
      {10, 10, 0xFF304050u},                                    // background
      {150, 110, 0xFF601810u},                                  // a's caption
      {150, 200, 0xFFC03020u},                                  // a's body
      {280, 230, blended(0xFF20A040u, 0xFFC03020u, scene_alpha_b)},  // b over a
      {400, 300, blended(0xFF20A040u, 0xFF304050u, scene_alpha_b)},  // b over the background
  };
  for (const probe& p : probes) {
    uint32_t got = pixel(shown, p.x, p.y);
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(int((got >> shift) & 0xFF), int((p.expected >> shift) & 0xFF), 1) << p.x << "," << p.y;
  }
}

TEST(Compositor, SnapshotListsVisibleWindowsBottomFirstWithWhatChanged) {
  winsys_harness h;
  two_window_scene scene = open_two_window_scene(h);
  frame_snapshot first = take_snapshot(h.system);
  ASSERT_EQ(first.layers.size(), 2u);
  EXPECT_EQ(first.layers[0].window, scene.a);
  EXPECT_EQ(first.layers[1].window, scene.b);
  EXPECT_EQ(first.layers[1].alpha, scene_alpha_b);
  EXPECT_EQ(first.layers[1].dirty, (window_rect{0, 0, 200, 150}));

  // The first snapshot used up the dirty areas: b now reports none, and a reports just this
  // rectangle, since rising to the top adds nothing to it.
  h.system.invalidate(scene.a, {5, 6, 15, 16});
  h.system.set_active_window(scene.a);  // a comes to the top
  frame_snapshot second = take_snapshot(h.system);
  ASSERT_EQ(second.layers.size(), 2u);
  EXPECT_EQ(second.layers[1].window, scene.a);
  EXPECT_EQ(second.layers[1].dirty, (window_rect{5, 6, 15, 16}));
  EXPECT_TRUE(second.layers[0].dirty.empty());

  h.system.show_window(scene.b, false);
  EXPECT_EQ(take_snapshot(h.system).layers.size(), 1u);
}

TEST(Compositor, WindowsAreClippedToTheClientArea) {
  winsys_harness h(100, 80);
  window_handle a = h.open("a", {60, 50, 160, 150});
  h.system.surface(h.main)->fill(0xFF000000u);
  h.system.surface(a)->fill(0xFFFFFFFFu);
  bgra_surface frame;
  present_windows(h.system, frame);
  kept_frame shown = h.host.last_frame();
  ASSERT_EQ(shown.width, 100);
  // a starts at column 60 and runs past both edges, so the last client pixel is a's and column 59
  // is still the main window's.
  EXPECT_EQ(pixel(shown, 99, 79), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(shown, 59, 79), 0xFF000000u);
  EXPECT_TRUE(winsys_harness::write_png(frame, testing::TempDir() + "/tavrin_clip.png"));
}

}  // namespace
}  // namespace tavrin
