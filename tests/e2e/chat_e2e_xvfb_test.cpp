// Two chat editions on a real X server (an Xvfb of the test's own, without
// a window manager) talk through a server process, driven by xdotool: A
// starts in an empty folder (installation notice, My Profile, Connect), B
// starts with a tavrin:// link from a prepared folder. B's conversation
// window, cut from a screenshot of its window, must equal the picture the
// null-host test checks. Screenshots of every step are kept in
// test-artefacts/. Every process is ended by its PID.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "database/page_cipher.h"
#include "images/image_reader.h"
#include "images/rgba_image.h"
#include "platform/system_info.h"
#include "tests/e2e/chat_client_process.h"
#include "tests/e2e/chat_e2e_fixture.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/e2e/chat_e2e_x_fixture.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/golden_picture.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"

namespace tavrin {
namespace {

using test::window_size;

class ChatEditionOnX : public test::chat_e2e_x_fixture {
 protected:
  std::string folder_prefix() const override { return "tavrin_chat_e2e_x_"; }
};

TEST_F(ChatEditionOnX, TwoClientsOnADisplayTalkThroughAServer) {
  if (!program_exists("Xvfb") || !program_exists("xdotool") || !program_exists("import"))
    GTEST_SKIP() << "Xvfb, xdotool or import missing";
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();
  // The display's size is the null host's work area, so that the
  // conversation window gets the same default size.
  x_ = std::make_unique<xvfb_server>();
  ASSERT_TRUE(x_->start(base_, "1920x1040x24"));

  // A: an empty folder. The installation notice shows while the keys are
  // made and My Profile opens; the name edit has the focus.
  std::filesystem::create_directories(base_ / "a");
  a_ = std::make_unique<test::chat_client_process>(
      base_ / "a", "default_server_0=\ndefault_server_1=\ndefault_server_2=\n");
  a_->start_on_display(x_->display());
  ASSERT_TRUE(a_->trace_shows("info: client_state 2 -> 3\n")) << reports();
  std::string a_window = window_of(a_->pid());
  ASSERT_FALSE(a_window.empty()) << reports();
  screenshot("a_profile");
  int width = 0, height = 0;
  ASSERT_TRUE(window_size(run_on(x_->display(), "xdotool getwindowgeometry " + a_window), width, height));
  run_on(x_->display(), "xdotool type --window " + a_window + " --delay 50 Anna");
  click(a_window, (width - 400) / 2 + 60 + 170, (height - 410) / 2 + 30 + 20 + 372);
  ASSERT_TRUE(a_->trace_shows("info: client_state 3 -> 4\n")) << reports();

  // Connect: the address typed into the combo, then Enter.
  ASSERT_TRUE(a_->trace_shows("info: client_state 8 -> 9\n")) << reports();
  ASSERT_TRUE(window_size(run_on(x_->display(), "xdotool getwindowgeometry " + a_window), width, height));
  int connect_x = (width - 630) / 2, connect_y = height - 238 - 20;
  click(a_window, connect_x + 200, connect_y + 20 + 27);
  run_on(x_->display(), "xdotool type --window " + a_window + " --delay 30 127.0.0.1:" + std::to_string(port_));
  screenshot("a_connect");
  click(a_window, connect_x + 565, connect_y + 20 + 27);
  ASSERT_TRUE(a_->trace_shows("info: state IN_WORLD\n")) << reports();

  // B: a prepared folder and a link; it never shows the Connect window.
  std::filesystem::create_directories(base_ / "b");
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "b" / "INVENTORY.DB", "Bert"));
  b_ = std::make_unique<test::chat_client_process>(base_ / "b");
  b_->start_on_display(x_->display(), link());
  ASSERT_TRUE(b_->trace_shows("info: client_state 14 -> 16\n")) << reports();
  // B's people window asks who A is once its world is set up (the
  // conversation window opens with it: lines that come before are dropped).
  ASSERT_TRUE(b_->trace_shows("REPLY_TYPE_AVATAR_BASIC_INFO")) << reports();
  std::string b_window = window_of(b_->pid());
  ASSERT_FALSE(b_window.empty()) << reports();
  screenshot("both_in_world");

  // Without a window manager the keyboard goes where xdotool puts the focus.
  run_on(x_->display(), "xdotool windowfocus --sync " + a_window);
  run_on(x_->display(), "xdotool type --delay 50 'hello :)'");
  run_on(x_->display(), "xdotool key Return");
  ASSERT_TRUE(test::wait_for_text([&] { return b_->chat_dump(); }, "Anna : hello"))
      << b_->chat_dump() << reports();
  run_on(x_->display(), "xdotool windowfocus --sync " + b_window);
  run_on(x_->display(), "xdotool type --delay 50 '/shout hi there'");
  run_on(x_->display(), "xdotool key Return");
  const std::string conversation = "[12:00] Anna : hello {0:0}\n{2:2}[12:00] Bert shouts hi there\n";
  EXPECT_TRUE(test::wait_for_text([&] { return a_->chat_dump(); }, conversation)) << a_->chat_dump();
  ASSERT_TRUE(test::wait_for_text([&] { return b_->chat_dump(); }, conversation)) << b_->chat_dump();
  screenshot("conversation");

  // B's conversation window: the bottom left of its client area.
  std::filesystem::path shot = base_ / "b_window.png";
  run_on(x_->display(), "import -window " + b_window + " PNG24:" + shot.string());
  rgba_image window_picture = test::png_file(shot);
  rgba_image golden = test::png_file(std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/e2e/chat_conversation.png");
  ASSERT_GT(golden.width, 0u);
  ASSERT_GE(window_picture.width, golden.width) << reports();
  ASSERT_GE(window_picture.height, golden.height) << reports();
  rgba_image cut = test::cut_picture(window_picture, 0, int32_t(window_picture.height - golden.height),
                                     golden.width, golden.height);
  write_png_file(cut, artefacts_ / "chat_e2e_b_conversation.png");
  // The null-host test owns the reference picture: this one only compares.
  const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS");
  if (update == nullptr || std::string(update) != "1") {
    EXPECT_TRUE(matches_golden(cut, std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/e2e/chat_conversation.png"));
  }
}

}  // namespace
}  // namespace tavrin
