// What a user tries on a desktop, on an X server of the test's own: two
// chat editions talk through a server process; A's main window is made
// smaller through the X server (as a user's drag would), and its docked
// conversation window keeps its place at the bottom left of the client
// area; A's Style window, reached through the chat menu of a right click,
// changes A's colour, and B's conversation shows A's next line in it
// (against the reviewed picture tests/e2e/chat_conversation_styled.png).
// Screenshots of every step are kept in test-artefacts/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "chat/style_window.h"
#include "images/rgba_image.h"
#include "tests/e2e/chat_client_process.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/e2e/chat_e2e_x_fixture.h"
#include "tests/support/client_inventory.h"
#include "tests/support/golden_picture.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

// The conversation window's size on a 1920 x 1040 work area (the chat
// edition derives it from the maximised main window).
constexpr int conversation_width = 1500, conversation_height = 690;
// The Style window's place in the client area, and the points of its
// colour square and of its Ok button inside it (below its 20-unit title).
constexpr int style_x = 100, style_y = 100 + 20;
constexpr int square_x = 40, square_y = 94, ok_x = 15 + 40, ok_y = 202 + 16;
constexpr int picked_x = 90, picked_y = 10;
constexpr uint32_t popup_background = 0x404040, popup_hovered = 0xBBBBBB, style_title_color = 0x4E4E4E, dialog_background = 0x3E3E3E;

uint32_t pixel_at(const rgba_image& picture, int x, int y) {
  const uint8_t* p = &picture.pixels[(size_t(y) * picture.width + size_t(x)) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The golden routine's tolerance between two pictures of the same size.
bool same_picture(const rgba_image& a, const rgba_image& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
  size_t differing = 0;
  difference_picture(a, b, golden_tolerance{}.channel, differing);
  return double(differing) <= golden_tolerance{}.fraction * double(a.width) * a.height;
}

// Pixels of the picture within 16 per channel of the colour 0x00BBGGRR.
size_t pixels_near(const rgba_image& picture, uint32_t bgr) {
  int red = int(bgr & 0xFF), green = int((bgr >> 8) & 0xFF), blue = int((bgr >> 16) & 0xFF);
  size_t count = 0;
  for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4)
    count += std::abs(picture.pixels[i] - red) <= 16 && std::abs(picture.pixels[i + 1] - green) <= 16 &&
             std::abs(picture.pixels[i + 2] - blue) <= 16;
  return count;
}

// The top of the longest run of the popup menu's item backgrounds (plain
// or under the pointer) in column x, inside the entries' left margin; -1
// when there is none of at least `least` rows.
int popup_top(const rgba_image& picture, int x, int least) {
  auto in_menu = [&](int y) {
    uint32_t c = pixel_at(picture, x, y);
    return c == popup_background || c == popup_hovered;
  };
  int best = -1, best_length = 0;
  for (int y = 0; y < int(picture.height);) {
    if (!in_menu(y)) {
      ++y;
      continue;
    }
    int top = y;
    while (y < int(picture.height) && in_menu(y)) ++y;
    if (y - top > best_length) best = top, best_length = y - top;
  }
  return best_length >= least ? best : -1;
}

class ChatEditionOnADesktop : public test::chat_e2e_x_fixture {
 protected:
  std::string folder_prefix() const override { return "tavrin_chat_e2e_desktop_"; }

  // The client's window as a picture (also kept as an artefact), raised
  // above the other client first: an X window under another one has no
  // pixels of its own. Waits until the window shows its dialogs' background.
  rgba_image window_picture(const std::string& window, const std::string& name) {
    std::filesystem::path shot = artefacts_ / ("chat_e2e_desktop_" + name + ".png");
    x("xdotool windowraise " + window);
    rgba_image picture;
    for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
      x("import -window " + window + " PNG24:" + shot.string());
      picture = test::png_file(shot);
      if (pixels_near(picture, dialog_background) > 0) break;
    }
    return picture;
  }
  // The conversation window's rectangle at the bottom left of the picture.
  static rgba_image conversation_of(const rgba_image& picture) {
    if (picture.width < uint32_t(conversation_width) || picture.height < uint32_t(conversation_height)) return {};
    return test::cut_picture(picture, 0, int32_t(picture.height) - conversation_height, conversation_width,
                             conversation_height);
  }
  // Both clients from prepared folders, started with the link, in the world
  // and knowing each other.
  void start_both() {
    for (const char* name : {"a", "b"}) std::filesystem::create_directories(base_ / name);
    ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "a" / "INVENTORY.DB", "Anna"));
    ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "b" / "INVENTORY.DB", "Bert"));
    a_ = std::make_unique<test::chat_client_process>(base_ / "a");
    a_->start_on_display(x_->display(), link());
    ASSERT_TRUE(a_->trace_shows("info: client_state 14 -> 16\n")) << reports();
    b_ = std::make_unique<test::chat_client_process>(base_ / "b");
    b_->start_on_display(x_->display(), link());
    ASSERT_TRUE(b_->trace_shows("info: client_state 14 -> 16\n")) << reports();
    ASSERT_TRUE(b_->trace_shows("REPLY_TYPE_AVATAR_BASIC_INFO")) << reports();
    ASSERT_TRUE(a_->trace_shows("REPLY_TYPE_AVATAR_BASIC_INFO")) << reports();
    a_window_ = window_of(a_->pid());
    b_window_ = window_of(b_->pid());
    ASSERT_FALSE(a_window_.empty()) << reports();
    ASSERT_FALSE(b_window_.empty()) << reports();
  }

  std::string a_window_, b_window_;
};

TEST_F(ChatEditionOnADesktop, AResizeKeepsTheConversationDockedAndTheStyleReachesTheOther) {
  if (!program_exists("Xvfb") || !program_exists("xdotool") || !program_exists("import"))
    GTEST_SKIP() << "Xvfb, xdotool or import missing";
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();
  x_ = std::make_unique<xvfb_server>();
  ASSERT_TRUE(x_->start(base_, "1920x1040x24"));
  ASSERT_NO_FATAL_FAILURE(start_both());

  // 1. The conversation.
  say(a_window_, "hello :)");
  ASSERT_TRUE(test::wait_for_text([&] { return b_->chat_dump(); }, "Anna : hello")) << reports();
  say(b_window_, "/shout hi there");
  ASSERT_TRUE(test::wait_for_text([&] { return a_->chat_dump(); }, "Bert shouts hi there")) << reports();
  screenshot("desktop_conversation");

  // 2. A's main window made smaller by the X server: the conversation
  // window follows the bottom edge and looks as it did.
  int width = 0, height = 0;
  ASSERT_TRUE(size_of(a_window_, width, height));
  rgba_image docked = conversation_of(window_picture(a_window_, "a_before_resize"));
  ASSERT_GT(docked.width, 0u) << reports();
  const int new_width = width - 220, new_height = height - 180;
  x("xdotool windowsize --sync " + a_window_ + " " + std::to_string(new_width) + " " + std::to_string(new_height));
  rgba_image resized, moved;
  for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    resized = window_picture(a_window_, "a_after_resize");
    if (int(resized.width) != new_width || int(resized.height) != new_height) continue;
    moved = conversation_of(resized);
    if (same_picture(moved, docked)) break;
  }
  ASSERT_EQ(int(resized.width), new_width) << reports();
  ASSERT_EQ(int(resized.height), new_height) << reports();
  write_png_file(moved, artefacts_ / "chat_e2e_desktop_a_conversation_after_resize.png");
  EXPECT_TRUE(same_picture(moved, docked)) << "the conversation window left the bottom left corner";
  screenshot("desktop_resized");

  // 3. The chat menu of a right click on A's chat text opens where the
  // pointer is, even after the window was moved along with the main one.
  const int menu_click_x = 200, menu_click_y = new_height - conversation_height + 100;
  click(a_window_, menu_click_x, menu_click_y, 3);
  int menu_top = -1;
  for (wait_deadline d; d.open() && menu_top < 0; std::this_thread::sleep_for(std::chrono::milliseconds(200)))
    menu_top = popup_top(window_picture(a_window_, "a_chat_menu"), menu_click_x + 6, 4 * 22);
  ASSERT_GE(menu_top, 0) << "no chat menu\n" << reports();
  EXPECT_LT(std::abs(menu_top - menu_click_y), 40) << "the menu opened at " << menu_top;
  // Its second entry, "Style", opens the Style window; a point of its
  // colour square and Ok make that colour A's.
  click(a_window_, menu_click_x + 30, menu_top + 22 + 11);
  bool style_open = false;
  for (wait_deadline d; d.open() && !style_open; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    rgba_image shown = window_picture(a_window_, "a_style_window");
    style_open = shown.width > 0 && pixel_at(shown, style_x + 120, style_y - 10) == style_title_color;
  }
  ASSERT_TRUE(style_open) << "no Style window\n" << reports();
  click(a_window_, style_x + square_x + picked_x, style_y + square_y + picked_y);
  screenshot("desktop_style_picked");
  click(a_window_, style_x + ok_x, style_y + ok_y);

  // A's next line, typed into its conversation's edit (the bottom line of
  // its client area), reaches B in the chosen colour.
  click(a_window_, 2, new_height - 8);
  say(a_window_, "in colour");
  ASSERT_TRUE(test::wait_for_text([&] { return b_->chat_dump(); }, "in colour")) << reports();
  EXPECT_NE(b_->chat_dump().find("[12:00] Anna : in colour\n"), std::string::npos) << b_->chat_dump();
  // B raised over A: the part that A covered shows B's own pixels again.
  const std::filesystem::path reference = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/e2e/chat_conversation_styled.png";
  const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS");
  const bool updating = update != nullptr && std::string(update) == "1";
  const rgba_image expected = test::png_file(reference);
  const uint32_t chosen = style_square_color(picked_x, picked_y, 0xC0) & 0xFFFFFF;
  rgba_image b_conversation, previous;
  for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    b_conversation = conversation_of(window_picture(b_window_, "b_styled"));
    if (updating ? same_picture(b_conversation, previous) && pixels_near(b_conversation, chosen) >= 20
                 : same_picture(b_conversation, expected))
      break;
    previous = b_conversation;
  }
  screenshot("desktop_styled");
  ASSERT_GT(b_conversation.width, 0u) << reports();
  write_png_file(b_conversation, artefacts_ / "chat_e2e_desktop_b_conversation_styled.png");
  EXPECT_GE(pixels_near(b_conversation, chosen), 20u) << "no text in A's colour " << std::hex << chosen;
  EXPECT_TRUE(matches_golden(b_conversation, reference));
}

}  // namespace
}  // namespace tavrin
