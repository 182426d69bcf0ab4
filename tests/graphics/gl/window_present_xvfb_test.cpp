// The present on a real window: an SDL2 window on an X server of the test's
// own (Xvfb, ended by its id), an EGL context on it, frames blitted and
// swapped; the screen shows the same picture as the off-screen frame.
#include <gtest/gtest.h>

#include "graphics/gl/dialog_handover.h"
#include "graphics/gl/raster_engine.h"
#include "images/image_reader.h"
#include "platform/gl/egl_context.h"
#include "platform/window/sdl2_host.h"
#include "tests/graphics/gl/gl_test_draw.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/golden_picture.h"
#include "tests/support/leaks_ignored.h"
#include "tests/support/xvfb_server.h"


namespace tavrin::test {
namespace {

// An image that fails to load comes back empty, with a width of 0, which the caller has to check
// before it crops.
rgba_image screenshot(const std::string& display, const std::filesystem::path& file) {
  run_on(display, "import -window root -depth 8 PNG24:" + file.string());
  std::string text = read_text(file);
  rgba_image screen;
  if (load_image_from_memory(reinterpret_cast<const uint8_t*>(text.data()), text.size(), screen) != 0) return {};
  return screen;
}

// The rectangle must lie inside `from`, because rows are copied straight out of its memory at (top
// + y) * from.width + left pixels of 4 bytes each.
rgba_image crop(const rgba_image& from, int32_t left, int32_t top, int32_t width, int32_t height) {
  rgba_image part;
  part.width = uint32_t(width);
  part.height = uint32_t(height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = from.pixels.data() + (size_t(top + y) * from.width + size_t(left)) * 4;
    part.pixels.insert(part.pixels.end(), row, row + size_t(width) * 4);
  }
  // Byte 3 of each pixel is alpha; making it opaque keeps whatever alpha the source holds out of
  // the result.
  for (size_t i = 3; i < part.pixels.size(); i += 4) part.pixels[i] = 255;
  return part;
}

TEST(WindowPresent, SdlWindowShowsTheHeadlessFrame) {
  for (const char* tool : {"Xvfb", "import"})
    if (!program_exists(tool)) GTEST_SKIP() << tool << " is not installed";
  keep_gl_driver_mapped();
  // The process id keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / ("tavrin_present_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  xvfb_server server;
  ASSERT_TRUE(server.start(folder, "1280x720x24")) << read_text(folder / "xvfb.log");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  constexpr int32_t width = 320, height = 180;
  std::unique_ptr<window_host> sdl = make_sdl2_host();
  bool made = false;
  TAVRIN_LEAKS_IGNORED(made = sdl->create_window(width, height));
  ASSERT_TRUE(made);
  sdl->show(true);
  native_window native = sdl->native_handles();
  std::unique_ptr<gl_context> context = make_window_context(native.x11_display, native.x11_window);
  ASSERT_NE(context, nullptr);
  // An EGL context can be current on one thread at a time, so this thread lets go of it before the
  // renderer takes it over.
  context->release();

  auto quad = std::make_shared<test_quad>();
  {
    // The callbacks are put in place under the log's lock and before the renderer starts, so they
    // are there from its first frame. The lambda holds the quad by shared pointer and thereby
    // keeps it alive for as long as the callback is stored.
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().calls.clear();
    log_of_render().draw = [quad] {
      const float colour[4] = {1, 0, 0, 1};
      // The quad spans x from -1 to 0 and y from 1 to 0, the upper left quarter of the view, in
      // red; the check of pixel (10, 10) at the end relies on that.
      quad->draw(-1, 1, 0, 0, colour, 7);
    };
    log_of_render().each_update = [] {
      const float clear[3] = {0.2f, 0.6f, 1.0f};
      raster_set_clear_colour(clear);
      raster_set_vsync(false);
    };
  }
  render_host host;
  host.context = context.get();
  host.width = width;
  host.height = height;
  host.present_to_window = true;
  ASSERT_EQ(raster_start(logging_callbacks(false), host, 1), 0);
  headless_render::wait_frames(60);
  // The scene draws the same picture each frame, so the screenshot need not catch the very frame
  // that is read back here.
  rgba_image frame;
  headless_render::on_render_thread([&] {
    int32_t w = 0, h = 0;
    frame.pixels = raster_read_colour(w, h);
    frame.width = uint32_t(w);
    frame.height = uint32_t(h);
  });
  headless_render::wait_frames(2);
  rgba_image screen = screenshot(server.display(), folder / "screen.png");
  // The renderer stops before its context is destroyed, and the window goes last because the
  // context was made on it.
  raster_stop();
  context.reset();
  ASSERT_GT(screen.width, 0u);
  // The screenshot covers the whole root window, so the client area's position on the screen tells
  // where the frame has to be cut out.
  host_rect at = sdl->client_rect();
  ASSERT_LE(at.left + width, int32_t(screen.width));
  rgba_image shown = crop(screen, at.left, at.top, width, height);
  write_png_file(shown, "window_present_screen.png");  // kept as an artefact
  size_t differing = 0;
  difference_picture(shown, frame, 8, differing);
  // Up to 0.005 * 320 * 180 = 288 pixels may differ.
  EXPECT_LE(double(differing), 0.005 * width * height) << differing << " pixels differ";
  const uint8_t* top_left = shown.pixels.data() + (size_t(10) * width + 10) * 4;
  EXPECT_EQ(top_left[0], 255);
  EXPECT_EQ(top_left[1], 0);
  sdl->destroy_window();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin::test
