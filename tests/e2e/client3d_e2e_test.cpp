// The full client end to end on the null host: a server process in a
// temporary folder, whose area (0, 0) the demo area builder has built (its
// domain planted while the server was stopped), and the client (a copy of
// the test build in an empty folder with its own HOME and XDG folders and a
// seeded profile) started with a tavrin:// link, drawing its 3D view
// off-screen on llvmpipe (EGL surfaceless) in a 640 x 360 client area,
// driven by its input script. Without an OpenGL 4.5 context the tests are
// skipped with the reason. Every process is ended by its PID; a failure
// attaches the traces, the builder's output and any crash report.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
#include "server/core/server_database.h"
#include "server/world/area_quotas.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/e2e/client3d_process.h"
#include "tests/e2e/client3d_settings.h"
#include "tests/e2e/demo_area_process.h"
#include "tests/support/client_inventory.h"
#include "tests/support/domain_rows.h"
#include "tests/support/golden_picture.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"

namespace tavrin {
namespace {

constexpr int32_t view_width = test::client3d_view_width, view_height = test::client3d_view_height;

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

// The part of the view that no window covers: below the camera window,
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

// The reference pictures of the demo area from the start place at 10:00
// UTC, compared per channel at most 8 apart, at most 0.5 % of the pixels.
const std::filesystem::path reference_folder = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/e2e";
constexpr golden_tolerance reference_tolerance{8, 0.005};

// The sliding sign's picture moves with the clock: its part of the view
// is left out of the comparisons of whole frames.
struct view_box {
  uint32_t left, top, right, bottom;  // right and bottom excluded
};
constexpr view_box sliding_sign{498, 94, 566, 155};

rgba_image without_sign(rgba_image picture) {
  for (uint32_t y = sliding_sign.top; y < sliding_sign.bottom && y < picture.height; ++y)
    for (uint32_t x = sliding_sign.left; x < sliding_sign.right && x < picture.width; ++x)
      std::memset(&picture.pixels[(size_t(y) * picture.width + x) * 4], 0, 4);
  return picture;
}

// The frame against its reference picture, the sign left out of both
// (TAVRIN_UPDATE_GOLDENS=1 writes the whole frame as the reference).
::testing::AssertionResult matches_reference(const rgba_image& frame, const std::string& name) {
  const std::filesystem::path reference = reference_folder / name;
  const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") return matches_golden(frame, reference, reference_tolerance);
  const rgba_image expected = test::png_file(reference);
  if (expected.width != frame.width || expected.height != frame.height)
    return ::testing::AssertionFailure() << reference << " is " << expected.width << " x " << expected.height
                                         << ", the frame " << frame.width << " x " << frame.height;
  size_t differing = 0;
  const rgba_image difference = difference_picture(without_sign(frame), without_sign(expected),
                                                   reference_tolerance.channel, differing);
  if (double(differing) <= reference_tolerance.fraction * frame.width * frame.height)
    return ::testing::AssertionSuccess();
  const std::string stem = std::filesystem::path(name).stem().string();
  write_png_file(frame, stem + ".actual.png");
  write_png_file(difference, stem + ".diff.png");
  return ::testing::AssertionFailure() << differing << " pixels differ from " << reference << " (see " << stem
                                       << ".actual.png and " << stem << ".diff.png)";
}

// Three objects' pixels in the reference pictures, clear of the windows
// over the view, with the object and part a click there touches.
struct object_click {
  int32_t x, y;
  const char* object;
  uint32_t part;
};
constexpr object_click object_clicks[] = {
    {446, 150, "box_green", 0},     // the "L" on its face
    {379, 56, "column_light", 1},   // the lamp on the column
    {363, 130, "arch_sand", 0},     // its right post
};

// The touches the trace shows, in order, as "<object id> part <part>".
std::vector<std::string> traced_touches(const std::string& trace) {
  std::vector<std::string> touches;
  const std::string mark = "info: touch ";
  for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1))
    touches.push_back(trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size()));
  return touches;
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
    builder_ = std::make_unique<test::demo_area_process>(base_ / "builder");
    ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "client" / "INVENTORY.DB", "Cleo"));
    ASSERT_NO_FATAL_FAILURE(test::seed_client_settings(base_ / "client" / "INVENTORY.DB"));
    client_ = std::make_unique<test::client3d_process>(base_ / "client", "[test]\nsilence_limit_ms=60000\n");
  }
  void TearDown() override {
    client_.reset();
    builder_.reset();
    server_.reset();
    if (!HasFailure() && !std::getenv("TAVRIN_KEEP_E2E")) std::filesystem::remove_all(base_);
  }

  void start_server() {
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();
  }
  // A fresh server whose domain 1 rents area (0, 0), the builder its
  // resident, new users arriving in the area's middle facing north, and
  // the demo area built there; the builder stays connected when asked,
  // else it has ended. The reference pictures are taken with the builder
  // connected: the client draws its own avatar otherwise once it is alone.
  void start_server_with_demo_area(bool builder_stays) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    server_->stop();
    planted_domain domain;
    domain.areas = {make_area(0, 0)};
    domain.members = {member_of(builder_->signature().data(), 1)};
    domain.arrival = planted_place{32768u << 8, 32768u << 8, 32u << 8, 0};  // the area's middle, facing north
    ASSERT_TRUE(plant_domain_rows(base_ / "server" / server_database_file, domain));
    ASSERT_NO_FATAL_FAILURE(start_server());
    builder_->start(port_, builder_stays);
    ASSERT_TRUE(builder_->wait_built(test::client3d_ceiling)) << reports();
    if (!builder_stays) {
      ASSERT_EQ(builder_->wait_exit(test::client3d_ceiling), 0) << reports();
    }
  }
  std::string reports() const {
    return (client_ ? client_->report("client") : std::string()) + (builder_ ? builder_->report() : "") +
           (server_ ? test::server_report(*server_) : "");
  }
  std::string link() const { return "tavrin://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool did(int line) { return client_->trace_shows("info: test script line " + std::to_string(line) + " done\n"); }

  // "<object id> part <part>" of a click's touch.
  std::string touch_of(const object_click& click) const {
    return std::to_string(builder_->object_id(click.object)) + " part " + std::to_string(click.part);
  }
  // The script lines clicking the three objects, each waiting for its
  // touch to be sent, then the sky.
  std::string click_lines() const {
    std::string lines;
    for (const object_click& c : object_clicks)
      lines += "click_at " + std::to_string(c.x) + " " + std::to_string(c.y) + "\nwait info: touch " + touch_of(c) +
               "\n";
    return lines + "click_at 320 4\n";
  }

  // The three clicks touched their objects' parts, the sky click nothing.
  void expect_the_clicks_touched() {
    std::vector<std::string> expected;
    for (const object_click& c : object_clicks) {
      ASSERT_NE(builder_->object_id(c.object), 0u) << c.object << "\n" << reports();
      expected.push_back(touch_of(c));
    }
    EXPECT_EQ(traced_touches(client_->trace()), expected) << "one touch per object click, none for the sky";
  }

  std::filesystem::path base_;
  uint16_t port_ = 0;
  std::unique_ptr<server_process> server_;
  std::unique_ptr<test::demo_area_process> builder_;
  std::unique_ptr<test::client3d_process> client_;
};

// "info: own place <x> <y> <z> area <ax> <az>" of the trace: the place in
// millimetres (x east, y up, z north); false when the trace has none.
bool traced_own_place(const std::string& trace, std::array<int64_t, 5>& place) {
  const size_t at = trace.rfind("info: own place ");
  if (at == std::string::npos) return false;
  std::istringstream words(trace.substr(at + 16, trace.find('\n', at) - at - 16));
  std::string area;
  return bool(words >> place[0] >> place[1] >> place[2] >> area >> place[3] >> place[4]) && area == "area";
}

// Millimetres between a relayed move and the own place of area (0, 0).
double move_distance(const test::heard_move& move, const std::array<int64_t, 5>& place) {
  const double east = double((move.x >> 8) & 0xFFFF) + double(move.x >> 24) * 65536.0;
  const double north = double((move.y >> 8) & 0xFFFF) + double(move.y >> 24) * 65536.0;
  const double up = double(int32_t(move.z) >> 8);
  const double dx = east - double(place[0] + place[3] * 65536), dy = up - double(place[1]),
               dz = north - double(place[2] + place[4] * 65536);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The client enters the demo area and draws it as its reference picture;
// three clicks touch their objects' parts, one on the sky nothing; the
// forward key walks the avatar north, and the builder hears the walk
// through the server's relay; the window's close ends the client.
TEST_F(Client3dEndToEnd, TheClientEntersTheWorldDrawsItsViewAndClosesByItsWindow) {
  ASSERT_NO_FATAL_FAILURE(start_server_with_demo_area(true));
  client_->start("wait info: client_state 15 -> 16\n"  // 1
                 "wait settled\n"                        // 2
                 "dump_frame\n" +                        // 3
                     click_lines() +                     // three objects, each touched, and the sky
                     "hold Up 1000\n"
                     "wait settled\n"
                     "own_place\n"
                     "gpu_report\n"
                     "wait_file " + (base_ / "moves_checked").string() + "\n"
                     "close\n",
                 link());
  ASSERT_TRUE(did(3)) << reports();
  EXPECT_TRUE(matches_reference(test::png_file(client_->frame_file()), "client3d_area.png")) << reports();
  ASSERT_TRUE(client_->trace_shows("info: own place ")) << reports();
  std::array<int64_t, 5> place{};
  ASSERT_TRUE(traced_own_place(client_->trace(), place)) << reports();
  // The builder hears the client's moves through the server's relay: the
  // last one comes to lie within 1 m of the client's own place.
  double distance = -1;
  for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    const std::vector<test::heard_move> moves = builder_->moves();
    if (moves.empty()) continue;
    distance = move_distance(moves.back(), place);
    if (distance <= 1000.0) break;
  }
  EXPECT_GE(distance, 0.0) << "the builder heard no move\n" << reports();
  EXPECT_LE(distance, 1000.0) << "the last move heard is that many mm from the client's place\n" << reports();
  EXPECT_GT(place[2], 32768 + 500) << "the client walked north\n" << reports();
  std::ofstream(base_ / "moves_checked") << "checked\n";
  ASSERT_TRUE(client_->trace_shows("info: test script ended\n")) << reports();
  expect_the_clicks_touched();
  EXPECT_EQ(client_->wait_exit(), 0) << reports();
}

// The server ended by its PID: the client goes back to the connect state
// with nothing of the area left on the GPU; the server started again: the
// client logs in again and draws the same picture.
TEST_F(Client3dEndToEnd, AnEndedServerTakesTheAreaAwayAndARestartedOneGivesTheSamePictureBack) {
  ASSERT_NO_FATAL_FAILURE(start_server_with_demo_area(false));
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
  rgba_image before = without_sign(test::png_file(first)), after = without_sign(test::png_file(again));
  ASSERT_EQ(before.width, uint32_t(view_width)) << reports();
  ASSERT_EQ(after.width, uint32_t(view_width)) << reports();
  size_t differing = 0;
  difference_picture(after, before, 8, differing);
  EXPECT_LE(double(differing), 0.005 * view_width * view_height) << "the view after the restart";
}

// The same client on an X display of the test's own (SDL2 on X11 with an
// EGL window context): once its view has settled, the client window's
// screenshot, cut to the 3D view under the dialogs, equals the reference
// picture there. Screenshots are kept as artefacts.
TEST_F(Client3dEndToEnd, OnAnXDisplayTheWindowShowsTheReferencePicture) {
  if (!program_exists("Xvfb") || !program_exists("xdotool") || !program_exists("import"))
    GTEST_SKIP() << "Xvfb, xdotool or import missing";
  const rgba_image reference = without_sign(test::png_file(reference_folder / "client3d_area.png"));
  ASSERT_EQ(reference.width, uint32_t(view_width)) << "no reference picture";
  ASSERT_NO_FATAL_FAILURE(start_server_with_demo_area(true));
  ASSERT_NO_FATAL_FAILURE(test::seed_client_settings(base_ / "client" / "INVENTORY.DB", 0, 0));
  xvfb_server x;
  ASSERT_TRUE(x.start(base_, "1280x720x24"));
  client_->start_on_display(x.display(), link());
  ASSERT_TRUE(client_->trace_shows("info: client_state 15 -> 16\n")) << reports();
  ASSERT_TRUE(client_->trace_shows("info: view settled\n")) << reports();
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
    differing = open_part_differences(without_sign(test::cut_picture(screenshot, 0, 0, view_width, view_height)),
                                      reference);
    same = double(differing) <= allowed;
  }
  client_->stop();
  EXPECT_TRUE(same) << differing << " pixels of the open part differ; see " << shot << "\n" << reports();
}

// The same on the null host with the ray-traced renderer chosen: the
// traced view (at the full tracing resolution) settles and equals its
// reference picture, the three clicks touch the same parts, the sky
// nothing, and the window closes.
TEST_F(Client3dEndToEnd, TheRayTracedRendererDrawsTheViewOnTheNullHost) {
  ASSERT_NO_FATAL_FAILURE(test::seed_client_settings(base_ / "client" / "INVENTORY.DB", test::null_frame_width,
                                                     test::null_frame_height, true));
  ASSERT_NO_FATAL_FAILURE(start_server_with_demo_area(true));
  client_->start("wait info: client_state 15 -> 16\n"
                 "wait settled\n"
                 "dump_frame\n" +
                     click_lines() +
                     "close\n",
                 link());
  ASSERT_TRUE(client_->trace_shows("info: test script ended\n")) << reports();
  EXPECT_EQ(client_->wait_exit(), 0) << reports();
  EXPECT_TRUE(matches_reference(test::png_file(client_->frame_file()), "client3d_area_rt.png")) << reports();
  expect_the_clicks_touched();
  EXPECT_EQ(client_->trace().find("the ray-traced renderer could not start"), std::string::npos) << reports();
}

}  // namespace
}  // namespace tavrin
