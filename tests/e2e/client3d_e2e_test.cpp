// The full client end to end on the null host: a server process in a
// temporary folder, the client (a copy of the test build in an empty folder
// with its own HOME and XDG folders and a seeded profile) started with a
// tavrin:// link, drawing its 3D view off-screen on llvmpipe (EGL
// surfaceless) in a 640 x 360 client area, driven by its input script.
// Without an OpenGL 4.5 context the tests are skipped with the reason.
// Every process is ended by its PID; a failure attaches both traces and any
// crash report.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "images/rgba_image.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "platform/gl/egl_context.h"
#include "platform/system_info.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/e2e/client3d_process.h"
#include "tests/support/client_inventory.h"
#include "tests/support/golden_picture.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"

namespace tavrin {
namespace {

constexpr int32_t view_width = 640, view_height = 360;

// Whether this machine gives an OpenGL 4.5 context on EGL's surfaceless
// platform; asked in a child process, so that the driver's state stays
// out of this one.
bool surfaceless_gl45_available() {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::unique_ptr<gl_context> context = make_surfaceless_context(16, 16);
    ::_exit(context && context->major_version() >= 4 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The null host's window frame: 1 pixel each side and below, 24 above; an
// X server without a window manager has none.
constexpr int32_t null_frame_width = 2, null_frame_height = 25;

// The client's stored settings: its window placed for a 640 x 360 client
// area within the frame, one sample a pixel, and a user past the first
// steps (no maximised window).
void seed_client_settings(const std::filesystem::path& inventory, int32_t frame_width = null_frame_width,
                          int32_t frame_height = null_frame_height, bool ray_traced = false) {
  ASSERT_EQ(open_inventory_database(inventory.string()), 0);
  load_preferences("no-old-preferences");
  set_preference_u32(preference::window_x, 0);
  set_preference_u32(preference::window_y, 0);
  set_preference_u32(preference::window_width, uint32_t(view_width + frame_width));
  set_preference_u32(preference::window_height, uint32_t(view_height + frame_height));
  set_preference_u32(preference::antialias_samples, 1);
  preferences[preference::ray_traced_mirrors] = ray_traced ? 1 : 0;
  save_preferences();
  profile_block block = read_profile_block();
  put_u32le(&block[profile::experience], 3);
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  close_inventory_database();
}

// The part of the view that no dialog covers: below the tutorial window,
// right of the conversation and people windows.
constexpr int32_t open_left = 260, open_top = 160;

// Pixels of the open part differing by more than 8 in a channel.
size_t open_part_differences(const rgba_image& a, const rgba_image& b) {
  const uint32_t width = uint32_t(view_width - open_left), height = uint32_t(view_height - open_top);
  size_t differing = 0;
  difference_picture(test::cut_picture(a, open_left, open_top, width, height),
                     test::cut_picture(b, open_left, open_top, width, height), 8, differing);
  return differing;
}

// Whether a frame shows the sky above and the land below: the top row blue,
// the bottom row the open area's pale ground, clearly apart.
struct pixel {
  int r, g, b;
};
pixel pixel_at(const rgba_image& picture, uint32_t x, uint32_t y) {
  const uint8_t* p = &picture.pixels[(size_t(y) * picture.width + x) * 4];
  return {p[0], p[1], p[2]};
}
::testing::AssertionResult shows_sky_over_land(const rgba_image& frame) {
  if (frame.width != uint32_t(view_width) || frame.height != uint32_t(view_height))
    return ::testing::AssertionFailure() << "frame of " << frame.width << " x " << frame.height;
  for (uint32_t x : {10u, 320u, 630u}) {
    const pixel sky = pixel_at(frame, x, 4), land = pixel_at(frame, x, frame.height - 4);
    if (!(sky.b > sky.r + 20))
      return ::testing::AssertionFailure() << "no sky at (" << x << ", 4): " << sky.r << " " << sky.g << " " << sky.b;
    if (!(land.r > 150 && land.r + 10 > land.b && std::abs(land.r - sky.r) > 40))
      return ::testing::AssertionFailure() << "no land at (" << x << ", bottom): " << land.r << " " << land.g << " "
                                           << land.b;
  }
  return ::testing::AssertionSuccess();
}

class Client3dEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!surfaceless_gl45_available()) GTEST_SKIP() << "no OpenGL 4.5 context on EGL surfaceless (llvmpipe)";
    install_default_db_page_cipher();
    base_ = std::filesystem::path(testing::TempDir()) / ("tavrin_client3d_e2e_" + std::to_string(process_id()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "server");
    std::filesystem::create_directories(base_ / "client");
    port_ = test::free_server_port();
    ASSERT_NE(port_, 0);
    prepare_server_folder(base_ / "server", port_);
    std::ofstream(base_ / "server" / "tavrin_server.ini", std::ios::app) << "[test]\r\nsilence_limit_ms=60000\r\n";
    server_ = std::make_unique<server_process>(base_ / "server");
    ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "client" / "INVENTORY.DB", "Cleo"));
    ASSERT_NO_FATAL_FAILURE(seed_client_settings(base_ / "client" / "INVENTORY.DB"));
    client_ = std::make_unique<test::client3d_process>(base_ / "client", "[test]\nsilence_limit_ms=60000\n");
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    if (!HasFailure() && !std::getenv("TAVRIN_KEEP_E2E")) std::filesystem::remove_all(base_);
  }

  void start_server() {
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();
  }
  std::string reports() const {
    return (client_ ? client_->report("client") : std::string()) + (server_ ? test::server_report(*server_) : "");
  }
  std::string link() const { return "tavrin://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool did(int line) { return client_->trace_shows("info: test script line " + std::to_string(line) + " done\n"); }

  std::filesystem::path base_;
  uint16_t port_ = 0;
  std::unique_ptr<server_process> server_;
  std::unique_ptr<test::client3d_process> client_;
};

// The script's own lines, numbered for the waits on them.
TEST_F(Client3dEndToEnd, TheClientEntersTheWorldDrawsItsViewAndClosesByItsWindow) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  client_->start("wait info: client_state 15 -> 16\n"  // 1
                 "wait settled\n"                        // 2
                 "dump_frame\n"                          // 3
                 "click_at 320 4\n"                      // 4: the sky
                 "hold Up 1000\n"                        // 5
                 "wait settled\n"                        // 6
                 "gpu_report\n"                          // 7
                 "close\n",                              // 8
                 link());
  ASSERT_TRUE(did(3)) << reports();
  rgba_image frame = test::png_file(client_->frame_file());
  EXPECT_TRUE(shows_sky_over_land(frame)) << reports();
  ASSERT_TRUE(client_->trace_shows("info: test script ended\n")) << reports();
  EXPECT_EQ(client_->trace().find("info: touch "), std::string::npos) << "a click on the sky touches nothing";
  EXPECT_EQ(client_->wait_exit(), 0) << reports();
}

// The server ended by its PID: the client goes back to the connect state
// with nothing of the area left on the GPU; the server started again: the
// client logs in again and draws the same picture.
TEST_F(Client3dEndToEnd, AnEndedServerTakesTheAreaAwayAndARestartedOneGivesTheSamePictureBack) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  const std::filesystem::path first = base_ / "client" / "first.png", again = base_ / "client" / "again.png";
  const std::filesystem::path server_again = base_ / "server_again";
  client_->start("wait info: client_state 15 -> 16\n"         // 1
                 "wait settled\n"                               // 2
                 "dump_frame " + first.string() + "\n"          // 3
                 "wait info: client_state 16 -> 17\n"           // 4
                 "wait info: client_state 8 -> 9\n"             // 5
                 "gpu_report\n"                                 // 6
                 "wait_file " + server_again.string() + "\n"    // 7
                 "wait_dialog 4\n"                              // 8
                 "click 4 102\n"                                // 9
                 "wait info: client_state 15 -> 16\n"           // 10
                 "wait settled\n"                               // 11
                 "dump_frame " + again.string() + "\n"          // 12
                 "close\n",                                     // 13
                 link());
  ASSERT_TRUE(did(3)) << reports();
  server_->stop();
  ASSERT_TRUE(did(6)) << reports();
  EXPECT_NE(client_->trace().find("info: gpu holds 0 scene resources, "), std::string::npos) << reports();
  ASSERT_NO_FATAL_FAILURE(start_server());
  std::ofstream(server_again) << "up\n";
  ASSERT_TRUE(client_->trace_shows("info: test script ended\n")) << reports();
  EXPECT_EQ(client_->wait_exit(), 0) << reports();
  rgba_image before = test::png_file(first), after = test::png_file(again);
  ASSERT_EQ(before.width, uint32_t(view_width)) << reports();
  ASSERT_EQ(after.width, uint32_t(view_width)) << reports();
  size_t differing = 0;
  difference_picture(after, before, 8, differing);
  EXPECT_LE(double(differing), 0.005 * view_width * view_height) << "the view after the restart";
}

// The same client on an X display of the test's own (SDL2 on X11 with an
// EGL window context): once its view has settled, the client window's
// screenshot, cut to the 3D view under the dialogs, equals the frame the
// null host drew a moment before. Screenshots are kept as artefacts.
TEST_F(Client3dEndToEnd, OnAnXDisplayTheWindowShowsTheFrameOfTheNullHost) {
  if (!program_exists("Xvfb") || !program_exists("xdotool") || !program_exists("import"))
    GTEST_SKIP() << "Xvfb, xdotool or import missing";
  ASSERT_NO_FATAL_FAILURE(start_server());
  client_->start("wait info: client_state 15 -> 16\n"
                 "wait settled\n"
                 "dump_frame\n"
                 "close\n",
                 link());
  ASSERT_TRUE(client_->trace_shows("info: test script ended\n")) << reports();
  ASSERT_EQ(client_->wait_exit(), 0) << reports();
  rgba_image null_frame = test::png_file(client_->frame_file());
  ASSERT_EQ(null_frame.width, uint32_t(view_width)) << reports();

  ASSERT_NO_FATAL_FAILURE(seed_client_settings(base_ / "client" / "INVENTORY.DB", 0, 0));
  xvfb_server x;
  ASSERT_TRUE(x.start(base_, "1280x720x24"));
  client_->start_on_display(x.display(), link());
  ASSERT_TRUE(client_->trace_shows("info: client_state 15 -> 16\n", 2)) << reports();
  ASSERT_TRUE(client_->trace_shows("info: view settled\n", 2)) << reports();
  std::string window;
  for (wait_deadline d; d.open() && window.empty(); std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    window = run_on(x.display(), "xdotool search --onlyvisible --pid " + std::to_string(client_->pid()));
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty()) << reports();
  const std::filesystem::path artefacts = std::filesystem::path(TAVRIN_BINARY_DIR) / "test-artefacts";
  std::filesystem::create_directories(artefacts);
  const std::filesystem::path shot = artefacts / "client3d_e2e_xvfb_window.png";
  // The window shows the settled view a few presented frames later: the
  // screenshot is taken again until it does (or the ceiling passes).
  const double allowed = 0.005 * (view_width - open_left) * (view_height - open_top);
  size_t differing = 0;
  bool same = false;
  for (wait_deadline d; d.open() && !same; std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
    run_on(x.display(), "import -window " + window + " PNG24:" + shot.string());
    rgba_image screenshot = test::png_file(shot);
    if (screenshot.width < uint32_t(view_width) || screenshot.height < uint32_t(view_height)) continue;
    differing = open_part_differences(screenshot, null_frame);
    same = double(differing) <= allowed;
  }
  client_->stop();
  EXPECT_TRUE(same) << differing << " pixels of the open part differ; see " << shot << "\n" << reports();
}

// The same on the null host with the ray-traced renderer chosen: the
// traced view (at the full tracing resolution) settles and is dumped, a
// click on the sky touches nothing, and the window closes.
TEST_F(Client3dEndToEnd, TheRayTracedRendererDrawsTheViewOnTheNullHost) {
  ASSERT_NO_FATAL_FAILURE(
      seed_client_settings(base_ / "client" / "INVENTORY.DB", null_frame_width, null_frame_height, true));
  ASSERT_NO_FATAL_FAILURE(start_server());
  client_->start("wait info: client_state 15 -> 16\n"
                 "wait settled\n"
                 "dump_frame\n"
                 "click_at 320 4\n"
                 "close\n",
                 link());
  ASSERT_TRUE(client_->trace_shows("info: test script ended\n")) << reports();
  EXPECT_EQ(client_->wait_exit(), 0) << reports();
  rgba_image frame = test::png_file(client_->frame_file());
  EXPECT_TRUE(shows_sky_over_land(frame)) << reports();
  EXPECT_EQ(client_->trace().find("info: touch "), std::string::npos) << "a click on the sky touches nothing";
  EXPECT_EQ(client_->trace().find("the ray-traced renderer could not start"), std::string::npos) << reports();
}

}  // namespace
}  // namespace tavrin
