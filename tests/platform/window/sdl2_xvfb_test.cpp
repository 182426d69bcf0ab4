// The SDL2 host on a real X server (Xvfb, started here, ended by its id):
// xdotool's click and typing give the same messages as the null host, and
// the screen shows the same picture as the null host's frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "images/image_reader.h"
#include "platform/gl/egl_context.h"
#include "platform/window/sdl2_host.h"
#include "tests/support/file_text.h"
#include "tests/support/leaks_ignored.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/winsys_scene.h"
#include "tests/support/xvfb_server.h"


namespace tavrin {
namespace {

// What both hosts are compared on: the messages a user action makes, without
// the pointer's travel, hit tests, cursors and paints.
std::vector<std::string> user_visible(const std::vector<std::string>& log) {
  // Matching is by substring, so a line containing one of these words anywhere is dropped. The
  // order of the kept lines is preserved, and key releases are not compared at all.
  std::vector<std::string> kept;
  for (const std::string& line : log) {
    bool noise = false;
    for (const char* word : {"hit_test", "set_cursor", "mouse_move", "paint", "mouse_leave", "key_up"})
      noise = noise || line.find(word) != std::string::npos;
    if (!noise) kept.push_back(line);
  }
  return kept;
}

// A screenshot of the whole X screen, as RGBA.
rgba_image screenshot(const std::string& display, const std::filesystem::path& file) {
  run_on(display, "import -window root -depth 8 PNG24:" + file.string());
  std::string text = read_text(file);
  rgba_image screen;
  // A file that does not decode gives an empty image, so a caller has to check the size before it
  // indexes pixels.
  if (load_image_from_memory(reinterpret_cast<const uint8_t*>(text.data()), text.size(), screen) != 0) return {};
  return screen;
}

// The few GL entry points the checks need.
using clear_color_function = void (*)(float, float, float, float);
using clear_function = void (*)(uint32_t);
using read_pixels_function = void (*)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*);
constexpr uint32_t gl_color_buffer_bit = 0x4000, gl_rgba = 0x1908, gl_unsigned_byte = 0x1401;

// Clears to (64, 128, 191) and reads one pixel back.
template <typename lookup>
bool clear_and_read(lookup proc, uint8_t pixel[4]) {
  // The lookup is a template parameter so that the EGL context and SDL's own context can share
  // this check. A context must already be current on the calling thread; a missing entry point
  // returns false before any GL call is made.
  auto clear_color = reinterpret_cast<clear_color_function>(proc("glClearColor"));
  auto clear = reinterpret_cast<clear_function>(proc("glClear"));
  auto read_pixels = reinterpret_cast<read_pixels_function>(proc("glReadPixels"));
  if (!clear_color || !clear || !read_pixels) return false;
  // On an 8-bit target 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 = 191.25, which is why
  // callers allow a difference of 1 for rounding.
  clear_color(0.25f, 0.5f, 0.75f, 1.0f);
  clear(gl_color_buffer_bit);
  // The pixel is read before the caller swaps, because the back buffer's content is undefined
  // after a swap.
  read_pixels(2, 2, 1, 1, gl_rgba, gl_unsigned_byte, pixel);
  return true;
}

class Sdl2Xvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test instead of failing it. The skip leaves folder empty, and
    // TearDown relies on that to know there is nothing to delete.
    for (const char* tool : {"Xvfb", "xdotool", "import"})
      if (!program_exists(tool)) GTEST_SKIP() << tool << " is not installed";
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder = std::filesystem::path(testing::TempDir()) / ("tavrin_xvfb_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The server has to be up before DISPLAY is set, since the display name comes from it, and
    // both variables must be set before a test makes its SDL host.
    ASSERT_TRUE(server.start(folder, "800x600x24")) << read_text(folder / "xvfb.log");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // A shown window of the host. LeakSanitizer: SDL's video start connects
  // to D-Bus, and libdbus keeps a connection buffer of 1032 bytes for the
  // life of the process, even after SDL_Quit; what the start allocates is
  // therefore not counted.
  bool open_window(window_host& host, int32_t width, int32_t height) {
    bool made = false;
    TAVRIN_LEAKS_IGNORED(made = host.create_window(width, height));
    if (made) {
      // The xdotool searches find the window by this title, so the two strings must stay the same.
      host.set_title("tavrin-xvfb-test");
      host.show(true);
    }
    return made;
  }

  std::filesystem::path folder;
  xvfb_server server;
};

TEST_F(Sdl2Xvfb, EglContextOnTheWindowIsMadeOnTheWindowThreadAndDrawsOnAnother) {
  std::unique_ptr<window_host> sdl = make_sdl2_host();
  ASSERT_TRUE(open_window(*sdl, 64, 48));
  native_window native = sdl->native_handles();
  ASSERT_NE(native.x11_window, 0u);
  // Made here, but made current only on the renderer thread below.
  std::unique_ptr<gl_context> context = make_window_context(native.x11_display, native.x11_window);
  ASSERT_NE(context, nullptr);
  uint8_t pixel[4] = {};
  bool drawn = false;
  std::thread renderer([&] {
    if (!context->make_current()) return;
    // The && order matters: the pixel is read back first, then the swap brings the frame to the
    // screen for the screenshot.
    drawn = clear_and_read([&](const char* name) { return context->proc_address(name); }, pixel) && context->swap();
    // Released on the thread that had it current, so that the window thread can destroy it
    // afterwards.
    context->release();
  });
  renderer.join();
  ASSERT_TRUE(drawn);
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 191, 1);
  rgba_image screen = screenshot(server.display(), folder / "egl.png");
  host_rect at = sdl->client_rect();
  // Guards the indexing below; an empty screenshot stops the test here.
  ASSERT_GT(screen.width, uint32_t(at.left + 10));
  // Samples the point 10 pixels inside the client area. Rows are screen.width pixels of 4 bytes,
  // so the offset is (row * width + column) * 4.
  const uint8_t* shown = screen.pixels.data() + (size_t(at.top + 10) * screen.width + size_t(at.left + 10)) * 4;
  EXPECT_NEAR(shown[0], 64, 2);
  EXPECT_NEAR(shown[1], 128, 2);
  EXPECT_NEAR(shown[2], 191, 2);
  context.reset();
}

TEST_F(Sdl2Xvfb, SdlGlContextMadeOnTheWindowThreadDrawsOnAnother) {
  std::unique_ptr<window_host> sdl = make_sdl2_host(true);
  ASSERT_TRUE(open_window(*sdl, 64, 48));
  ASSERT_TRUE(sdl->create_gl_context());
  // A GL context can be current on one thread at a time, so this thread lets go of it before the
  // renderer takes it.
  ASSERT_TRUE(sdl->make_gl_current(false));
  uint8_t pixel[4] = {};
  bool drawn = false;
  // LeakSanitizer: SDL 2.26 keeps its per-thread storage (the current
  // context) for a thread it did not make, and never frees it; that storage
  // is not counted.
  std::thread renderer([&] {
    bool current = false;
    TAVRIN_LEAKS_IGNORED(current = sdl->make_gl_current(true));
    if (!current) return;
    // The swap interval belongs to the current context, so it is set after make_gl_current; 0
    // keeps the swap from waiting for a vertical retrace.
    sdl->set_swap_interval(0);
    drawn = clear_and_read([&](const char* name) { return sdl->gl_proc_address(name); }, pixel);
    sdl->swap_gl();
    sdl->make_gl_current(false);
  });
  renderer.join();
  ASSERT_TRUE(drawn);
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 191, 1);
}

TEST_F(Sdl2Xvfb, WakeAndWheelReachTheHost) {
  std::unique_ptr<window_host> sdl = make_sdl2_host();
  ASSERT_TRUE(open_window(*sdl, 200, 100));
  input_record record;

  std::thread waker([&] { sdl->wake(); });
  // A true result is an ordinary record, such as one caused by showing the window, so records are
  // discarded until a wait comes back false.
  while (sdl->wait_input(record, wait_ceiling_ms)) {}  // returns at the wake, not at the ceiling
  waker.join();

  std::atomic<bool> done{false};
  std::thread user([&] {
    // --sync waits for the window to appear. The trailing newline is stripped below because the id
    // is spliced into the middle of the next command.
    std::string id = run_on(server.display(), "xdotool search --sync --name tavrin-xvfb-test | head -n 1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    run_on(server.display(), "xdotool mousemove --sync --window " + id + " 30 40 click 5");
    done = true;
  });
  // The pointer starts at -1, so a run without a wheel record cannot pass as a position.
  int32_t wheel = 0, wheel_x = -1, wheel_y = -1;
  // Short waits of 10 ms let the loop test the deadline regularly while xdotool runs on the other
  // thread.
  for (wait_deadline d; d.open() && wheel == 0;)
    if (sdl->wait_input(record, 10) && record.kind == input_kind::wheel) {
      wheel = record.y;
      wheel_x = record.pointer_x;
      wheel_y = record.pointer_y;
    }
  user.join();
  EXPECT_EQ(wheel, -120);  // button 5: one notch towards the user
  EXPECT_EQ(wheel_x, 30);
  EXPECT_EQ(wheel_y, 40);
}

TEST_F(Sdl2Xvfb, ClickAndTypingMatchTheNullHostAndTheScreenMatchesItsFrame) {
  // The same scene and script on the null host.
  winsys_harness expected_run;
  open_two_window_scene(expected_run);
  expected_run.drain();
  // Drops the messages of building the scene, so that only those of the script are compared.
  expected_run.log.clear();
  expected_run.move(150, 150);
  expected_run.click(150, 150);
  // Key down, character, key up: the sequence that xdotool's "type a" should cause. 0x1E is the
  // set 1 scan code of the A key.
  expected_run.key('A', 0, 1, 0x1E);
  expected_run.type("a");
  expected_run.key_up('A', 0, 0x1E);
  expected_run.drain();
  bgra_surface expected_frame;
  present_windows(expected_run.system, expected_frame);

  std::unique_ptr<window_host> sdl = make_sdl2_host();
  {
    // LeakSanitizer: as in open_window (our own allocations there are freed by the harness).
    std::unique_ptr<winsys_harness> made;
    // The harness gets a plain pointer and sdl keeps ownership, so the harness must be gone before
    // the host; the inner block ensures that.
    TAVRIN_LEAKS_IGNORED(made = std::make_unique<winsys_harness>(sdl.get(), 640, 480));
    winsys_harness& h = *made;
    ASSERT_NE(h.main, 0u);
    h.system.host().set_title("tavrin-xvfb-test");
    h.system.host().show(true);
    open_two_window_scene(h);
    h.drain();
    bgra_surface frame;
    present_windows(h.system, frame);
    h.log.clear();

    std::atomic<bool> typed{false};
    std::string id;
    std::thread user([&] {
      id = run_on(server.display(), "xdotool search --sync --name tavrin-xvfb-test | head -n 1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      // Typed keys go to the focused window, hence the explicit focus. One xdotool command holds
      // all steps so that they arrive in order.
      run_on(server.display(), "xdotool windowfocus --sync " + id + " mousemove --sync --window " + id +
                                   " 150 150 click 1 type a");
      typed = true;
    });
    for (wait_deadline d; d.open();) {
      h.drain();
      // Waits for enough messages, not for equal ones: a wrong message ends the loop too and is
      // then reported by the comparison below. If too few arrive, the deadline ends it.
      if (typed && user_visible(h.log).size() >= user_visible(expected_run.log).size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    user.join();
    // Picks up messages that came after the count was reached, so surplus ones show in the
    // comparison.
    h.drain();
    EXPECT_EQ(user_visible(h.log), user_visible(expected_run.log));

    // Drawn again because the click and the typing came after the first present.
    present_windows(h.system, frame);
    h.drain();
    std::filesystem::path shot = folder / "screen.png";
    run_on(server.display(), "import -window root -depth 8 PNG24:" + shot.string());
    std::vector<uint8_t> bytes;
    {
      std::string text = read_text(shot);
      bytes.assign(text.begin(), text.end());
    }
    rgba_image screen;
    ASSERT_EQ(load_image_from_memory(bytes.data(), bytes.size(), screen), 0);
    // TearDown deletes folder, so the screenshot is copied to the build directory, and before the
    // comparison so that it is there when that fails.
    std::filesystem::path artefacts = std::filesystem::path(TAVRIN_BINARY_DIR) / "test_artefacts";
    std::filesystem::create_directories(artefacts);
    std::filesystem::copy_file(shot, artefacts / "sdl2_xvfb_two_windows.png",
                               std::filesystem::copy_options::overwrite_existing);

    host_rect at = h.system.host().client_rect();
    // The window may lie anywhere on the screen; these checks keep the pixel indexing below inside
    // the screenshot.
    ASSERT_GE(at.left, 0);
    ASSERT_GE(at.top, 0);
    ASSERT_LE(uint32_t(at.left + expected_frame.width), screen.width);
    ASSERT_LE(uint32_t(at.top + expected_frame.height), screen.height);
    size_t differing = 0;
    for (int32_t y = 0; y < expected_frame.height; ++y)
      for (int32_t x = 0; x < expected_frame.width; ++x) {
        uint32_t want = expected_frame.row(y)[x];
        const uint8_t* got = screen.pixels.data() + (size_t(at.top + y) * screen.width + size_t(at.left + x)) * 4;
        // The frame's pixel has red in bits 16 to 23 and blue in the lowest byte, while the
        // screenshot stores bytes in the order red, green, blue, alpha.
        int channels[3] = {int(want >> 16) & 0xFF, int(want >> 8) & 0xFF, int(want) & 0xFF};
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(got[c]) - channels[c]) > 16) {
            // The break counts a pixel once even if several channels are off by more than 16.
            ++differing;
            break;
          }
      }
    // Allows half a percent, in whole numbers: a 640 by 480 frame has 307200 pixels, so up to 1536
    // may differ.
    EXPECT_LE(differing * 1000, size_t(expected_frame.width) * size_t(expected_frame.height) * 5)
        << differing << " pixels differ; the screenshot is in " << artefacts;
  }
  sdl.reset();
}

}  // namespace
}  // namespace tavrin
