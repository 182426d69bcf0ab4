/*
 * Checks the message box in two ways: its drawing against a stored picture, and its modal
 * behaviour on a window system without a real screen. A box shown on the thread of the window
 * system takes input until it closes, while a call from another thread is handed to a fallback
 * presenter.
 */
#include "gui/message_box_window.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/window/null_host.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gui/goldens";

rgba_image image_of(const surface& s) {
  return opaque_picture_of(s);
}

// Remembers what the fallback was asked.
class remembered_box final : public message_box_presenter {
 public:
  void show(std::string_view caption, std::string_view text) override {
    // Copies the text, since the views need not outlive the call.
    shown = std::string(caption) + ": " + std::string(text);
  }
  std::string shown;
};

TEST(MessageBoxWindow, TheBoxShowsCaptionTextAndOk) {
  const char* text = "Please free up 15 GB space on your hard drive!\nIn the meantime, Tavrin will be running at a low level.";
  message_box_size size = measure_message_box("Problem", text);
  surface picture;
  ASSERT_EQ(make_surface(picture, size.width, size.height), 0);
  draw_message_box(picture, "Problem", text);
  EXPECT_TRUE(matches_golden(image_of(picture), goldens / "message_box.png"));
}

TEST(MessageBoxWindow, EnterClosesTheModalBoxOnTheWindowThread) {
  null_host host;
  host.create_window(640, 480);
  window_system system(host);
  window_handle main = system.create_main_window(
      [](window_system& ws, window_handle w, uint32_t m, uint64_t wp, int64_t lp) { return ws.default_procedure(w, m, wp, lp); });
  system.set_active_window(main);
  system.drain();
  remembered_box fallback;
  message_box_window boxes(system, &fallback);
  input_record enter;
  enter.kind = input_kind::key_down;
  enter.virtual_key = 0x0D;
  // Enter is queued before show, because show returns only once the box has closed. Queued
  // afterwards, it would never be reached.
  host.push_input(enter);
  boxes.show("Tavrin", "The cache file is temporarily blocked");
  EXPECT_EQ(system.z_order(), (std::vector<window_handle>{main})) << "the box is gone";
  EXPECT_EQ(system.active_window(), main);
  EXPECT_EQ(fallback.shown, "");
  // From another thread the box goes to the fallback.
  std::thread([&] { boxes.show("Tavrin", "from elsewhere"); }).join();
  EXPECT_EQ(fallback.shown, "Tavrin: from elsewhere");
}

}  // namespace
}  // namespace tavrin
