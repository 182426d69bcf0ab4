// The client's windows drawn over the 3D view.
#include <gtest/gtest.h>

#include "graphics/gl/dialog_composite.h"
#include "graphics/gl/dialog_handover.h"
#include "graphics/gl/raster_engine.h"
#include "images/rgba_image.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/support/golden_picture.h"
#include "winsys/compositor.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/graphics/gl/goldens";
// The first value is the allowed difference per channel, the second the share of pixels that may
// exceed it, here half a percent.
constexpr golden_tolerance picture_tolerance{8, 0.005};

using dialogs_over_view = headless_render;

// An opaque window with a gradient, a border and a stripe: rows and columns are told apart.
bgra_surface window_pixels(int32_t width, int32_t height, uint32_t border, bool checkers) {
  bgra_surface s;
  s.resize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r = uint32_t(x * 255 / width), g = uint32_t(y * 255 / height), b = 96;
      // Squares of 8 pixels, magenta where the column and row numbers of the square add up to an
      // odd number.
      if (checkers && ((x / 8 + y / 8) & 1)) r = 255, g = 0, b = 255;
      // Packed as alpha, red, green, blue from the top byte down, which software_picture takes
      // apart again.
      uint32_t pixel = 0xFF000000u | r << 16 | g << 8 | b;
      if (x < 3 || y < 3 || x >= width - 3 || y >= height - 3) pixel = border;
      // Written after the border, so the stripe in rows 10 to 13 runs over the left and right
      // border as well.
      if (y >= 10 && y < 14) pixel = 0xFFFFFF00u;
      s.row(y)[x] = pixel;
    }
  return s;
}

window_layer layer(window_handle id, const bgra_surface& surface, int32_t x, int32_t y, uint8_t alpha) {
  window_layer l;
  l.window = id;
  l.rect = {x, y, x + surface.width, y + surface.height};
  l.alpha = alpha;
  // The layer only points at the surface, so the surface has to outlive every snapshot that holds
  // the layer.
  l.surface = &surface;
  // The dirty rectangle counts from the surface's own corner, while rect above is in view
  // coordinates. A new layer is dirty all over.
  l.dirty = {0, 0, surface.width, surface.height};
  return l;
}

rgba_image frame_picture() {
  rgba_image picture;
  headless_render::on_render_thread([&] {
    int32_t w = 0, h = 0;
    picture.pixels = raster_read_colour(w, h);
    picture.width = uint32_t(w);
    picture.height = uint32_t(h);
  });
  return picture;
}

// The software compositor's picture of the same snapshot over a background of `colour`.
rgba_image software_picture(frame_snapshot snapshot, uint32_t colour) {
  bgra_surface background;
  background.resize(snapshot.width, snapshot.height, colour);
  // The snapshot came in by value, so pointing it at a local background leaves the caller's copy
  // alone.
  snapshot.background.surface = &background;
  bgra_surface frame;
  compose_frame(snapshot, frame);
  rgba_image picture;
  picture.width = uint32_t(frame.width);
  picture.height = uint32_t(frame.height);
  // Turns each packed pixel into red, green, blue bytes and sets alpha to 255, so that both
  // pictures compare on colour.
  for (uint32_t p : frame.pixels) {
    picture.pixels.push_back(uint8_t(p >> 16));
    picture.pixels.push_back(uint8_t(p >> 8));
    picture.pixels.push_back(uint8_t(p));
    picture.pixels.push_back(255);
  }
  return picture;
}

// Two overlapping windows: the first covers (20, 30) to (140, 110), the second, at alpha 165,
// covers (90, 60) to (190, 120). The layers point into this object's own surfaces, so a copied
// scene would still refer to the original's pixels.
class dialog_scene {
 public:
  dialog_scene() : first(window_pixels(120, 80, 0xFF2040C0u, false)), second(window_pixels(100, 60, 0xFF10A010u, true)) {
    snapshot.width = headless_render::width;
    snapshot.height = headless_render::height;
    snapshot.layers = {layer(11, first, 20, 30, 255), layer(12, second, 90, 60, 165)};
  }
  bgra_surface first, second;
  frame_snapshot snapshot;
};

void grey_background() {
  std::lock_guard<std::mutex> hold(log_of_render().lock);
  log_of_render().each_update = [] {
    const float grey[3] = {0.21586f, 0.21586f, 0.21586f};  // sRGB 128
    raster_set_clear_colour(grey);
  };
}

TEST_F(dialogs_over_view, TwoWindowsWithTheirAlphaEqualTheReferencePicture) {
  // Handed-over layers live outside the engine and would carry over from one test to the next, so
  // each test clears them at both ends.
  clear_dialog_layers();
  grey_background();
  dialog_scene scene;
  // Handed over before the renderer starts, so the layers have to wait for its first frames.
  hand_over_dialogs(scene.snapshot);
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(2);
  rgba_image picture = frame_picture();
  EXPECT_TRUE(matches_golden(picture, goldens / "two_dialogs_over_view.png", picture_tolerance));
  // 0x80 is 128, the value the linear clear colour has once it is encoded as sRGB, so both
  // pictures share one background.
  rgba_image software = software_picture(scene.snapshot, 0xFF808080u);
  size_t differing = 0;
  difference_picture(picture, software, picture_tolerance.channel, differing);
  EXPECT_LE(double(differing), picture_tolerance.fraction * double(picture.width * picture.height))
      << "the software compositor draws the same picture: " << differing << " pixels differ";
  clear_dialog_layers();
}

TEST_F(dialogs_over_view, AChangedWindowUploadsOnlyItsDirtyRectangle) {
  clear_dialog_layers();
  grey_background();
  dialog_scene scene;
  hand_over_dialogs(scene.snapshot);
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(2);
  // The first frames upload both windows whole. Counting from here leaves only the change below.
  dialog_upload_counts before = dialog_uploads();
  for (int32_t y = 20; y < 25; ++y)
    for (int32_t x = 30; x < 40; ++x) scene.second.row(y)[x] = 0xFF000000u;
  // An empty dirty rectangle means nothing to upload, although the layer is still drawn.
  scene.snapshot.layers[0].dirty = {};
  // Right and bottom are exclusive, matching the loops above: 10 columns by 5 rows give the 50
  // pixels expected below.
  scene.snapshot.layers[1].dirty = {30, 20, 40, 25};
  hand_over_dialogs(scene.snapshot);
  wait_frames(2);
  dialog_upload_counts after = dialog_uploads();
  EXPECT_EQ(after.uploads - before.uploads, 1u);
  EXPECT_EQ(after.pixels - before.pixels, 50u);
  rgba_image picture = frame_picture();
  // The second window sits at (90, 60), so its pixel (35, 22), inside the blackened part, is (125,
  // 82) in the view. The first window lies beneath it there.
  const uint8_t* changed = picture.pixels.data() + (size_t(60 + 22) * picture.width + size_t(90 + 35)) * 4;
  // Black at alpha 165 over the first window's pixels: at most 90/255 of them stays.
  EXPECT_LT(int(changed[0]) + changed[1] + changed[2], 3 * 100);
  // A window that is no longer visible is no longer drawn.
  scene.snapshot.layers.pop_back();
  hand_over_dialogs(scene.snapshot);
  wait_frames(2);
  picture = frame_picture();
  // (170, 100) was covered by the second window alone, as the first ends at x = 140, so the plain
  // background has to return.
  const uint8_t* uncovered = picture.pixels.data() + (size_t(100) * picture.width + size_t(170)) * 4;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(uncovered[c], 128, 1);
  clear_dialog_layers();
}

}  // namespace
}  // namespace tavrin::test
