// The main window's own picture against reviewed references
// (tests/client/core/goldens/).
#include <gtest/gtest.h>

#include <filesystem>

#include "client/core/client_window_event.h"
#include "client/core/main_window.h"
#include "gfx2d/background_picture.h"
#include "tests/client/core/main_window_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

// TAVRIN_SOURCE_DIR has to be defined by the build; the references are read from the source tree.
const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/client/core/goldens";

rgba_image picture_of(window_system& system, window_handle window) {
  // The surface pointer is not checked, so the window must already have a surface.
  const bgra_surface& s = *system.surface(window);
  return opaque_picture_of(s);
}

TEST(MainWindowPaint, WithoutARendererOneLineSaysWhy) {
  main_window_on_null_host window(record_event, 560, 48);
  set_background_brush(background_black);
  set_main_window_notice(renderer_missing_notice[1]);
  // The window is painted while messages are drained; without this the surface would still show
  // the picture from before the notice.
  window.system.drain();
  EXPECT_TRUE(matches_golden(picture_of(window.system, window.main), goldens / "renderer_missing_notice.png"));
}

TEST(MainWindowPaint, TheBackgroundPictureCoversTheWindow) {
  main_window_on_null_host window(record_event, 100, 50);
  // 80 x 60, each row its own grey: the window shows the middle 40 rows.
  surface picture;
  ASSERT_EQ(make_surface(picture, 80, 60), 0);
  // Filling a width of 100 scales 80 x 60 by 1.25 to 100 x 75. The 25 surplus rows are cut evenly,
  // 12.5 or 10 picture rows at each end, so rows 10 to 49 remain, with greys 40 to 196.
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) picture.pixels[size_t(y) * 80 + size_t(x)] = pixel_from_color(uint32_t(y * 4) * 0x010101u);
  set_background_picture(picture);
  window.system.drain();
  rgba_image shown = picture_of(window.system, window.main);
  EXPECT_NEAR(shown.pixels[0], 40, 4) << "the top row is the picture's row 10";
  EXPECT_NEAR(shown.pixels[size_t(49 * 100) * 4], 196, 4) << "the bottom row is the picture's row 49";
  // The background picture is set apart from any window, so it is taken back for the tests that
  // follow.
  set_background_picture(std::nullopt);
}

}  // namespace
}  // namespace tavrin
