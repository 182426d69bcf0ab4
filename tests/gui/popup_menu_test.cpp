/*
 * Opens cascading popup menus on a window thread and checks which levels exist, what a click
 * delivers and how the items look. Level n has the dialog id popup_menu_base + n, so a level is
 * open exactly when that id has a window. Hovering and clicking go through `hands`, and chosen
 * commands come back through a deferred callback that the fixture posts to the window thread.
 */
#include "gui/popup_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_scale.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gui/goldens";

// The hook set in SetUp captures nothing and reaches the fixture's window thread through this
// pointer, which is valid only between SetUp and TearDown.
dialog_thread* menu_windows = nullptr;
std::vector<std::string> callback_calls;

// Besides command and owner it records whether the windows of the first three levels are gone, so
// a test can tell a callback that runs after the menu has closed from one that runs while it is
// still up.
void remember_call(int64_t command, int32_t owner) {
  bool all_gone = true;
  for (int32_t id = popup_menu_base; id < popup_menu_base + 3; ++id) all_gone &= get_dialog_window(id) == 0;
  callback_calls.push_back(std::to_string(command) + " " + std::to_string(owner) + (all_gone ? " after" : " during"));
}

menu_item item(const char16_t* text, int64_t command, uint8_t enabled = 1, uint8_t checked = 0,
               std::shared_ptr<menu_items> submenu = nullptr) {
  menu_item m;
  m.text = text;
  m.command = command;
  m.enabled = enabled;
  m.checked = checked;
  m.submenu = std::move(submenu);
  m.callback = remember_call;
  return m;
}

// By index, level 0 is Alpha, Disabled, More, Orange; More opens Checked and Deeper, and Deeper
// opens Leaf. The tests address items by these positions, so a new item in the middle shifts them.
menu_items sample_menu() {
  auto deeper = std::make_shared<menu_items>(menu_items{item(u"Leaf", 5)});
  auto more = std::make_shared<menu_items>(menu_items{item(u"Checked", 3, 1, 1), item(u"Deeper", 0, 1, 0, deeper)});
  return {item(u"Alpha", 1), item(u"Disabled", 2, 0), item(u"More", 0, 1, 0, more), item(u"Orange", 4, 1, 1)};
}

class PopupMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    menu_windows = &windows;
    callback_calls.clear();
    gui_main_hooks hooks;
    hooks.defer_menu_call = [](menu_callback callback, int64_t command, int32_t owner) {
      // Posts the call instead of making it at once, and copies its arguments because they are
      // used after the hook has returned.
      menu_windows->post_there([=] { callback(command, owner); });
    };
    set_gui_main_hooks(hooks);
  }
  void TearDown() override {
    windows.run_there([] {
      init_popup_menu();
      reset_popup_menu(popup_menu_base);
    });
    // A second pass through the window thread lets calls already posted run while the hooks and
    // menu_windows are still set.
    windows.run_there([] {});
    set_gui_main_hooks({});
    menu_windows = nullptr;
  }
  bool open(int32_t level) { return get_dialog_window(popup_menu_base + level) != 0; }
  // The screen point of item `index` of a level, inside its text band.
  void item_point(int32_t level, int32_t index, int32_t& x, int32_t& y) {
    windows.run_there([&] {
      window_rect r = windows.system().rect(get_dialog_window(popup_menu_base + level));
      x = r.left + 2 + 14;
      // Items are stacked below a 2-pixel border, so item 2 is hit at 2 + 2 * popup_item_height +
      // 8 from the top of the window.
      y = r.top + 2 + popup_item_height * index + 8;
    });
  }
  void hover(int32_t level, int32_t index) {
    int32_t x, y;
    item_point(level, index, x, y);
    hands.move(x, y);
  }
  void click(int32_t level, int32_t index) {
    int32_t x, y;
    item_point(level, index, x, y);
    hands.click(x, y);
    windows.run_there([] {});
  }
  dialog_thread windows;
  user_input hands{windows};
};

TEST_F(PopupMenu, AnEmptyMenuNeverShows) {
  windows.run_there([] { open_popup_menu(10, 10, {}, 1); });
  EXPECT_FALSE(open(0));
}

TEST_F(PopupMenu, TheCascadeOpensStaysAndDelivers) {
  windows.run_there([] { open_popup_menu(30, 30, sample_menu(), 77); });
  ASSERT_TRUE(open(0));
  EXPECT_FALSE(open(1));
  hover(0, 2);
  ASSERT_TRUE(open(1)) << "hovering an item with a sub-menu opens the next level";
  EXPECT_TRUE(open(0));
  hover(1, 1);
  EXPECT_TRUE(open(2));
  hover(1, 0);
  EXPECT_FALSE(open(2)) << "a plain item closes the deeper level";
  EXPECT_TRUE(open(0)) << "moving into level 1 keeps level 0 open";
  // Reaching "Disabled" first moves the pointer over it, which closes level 1 like any item
  // without a sub-menu. The click itself does nothing.
  click(0, 1);
  EXPECT_TRUE(open(0)) << "a disabled item keeps the menu open";
  EXPECT_FALSE(open(1));
  click(0, 2);
  EXPECT_TRUE(open(0)) << "an item with a sub-menu keeps the menu open";
  ASSERT_TRUE(open(1));
  EXPECT_TRUE(callback_calls.empty());
  click(1, 0);
  // The callback is posted while the click is handled, so one more pass makes sure that it has run
  // before the checks.
  windows.run_there([] {});
  EXPECT_FALSE(open(0));
  EXPECT_FALSE(open(1));
  EXPECT_EQ(callback_calls, (std::vector<std::string>{"3 77 after"}));
}

TEST_F(PopupMenu, AnEmptySubMenuClosesItself) {
  windows.run_there([] {
    // The sub-menu pointer is set but its list is empty. This differs from a null pointer, which
    // marks a plain item.
    menu_items items{item(u"Alpha", 1), item(u"Nothing", 0, 1, 0, std::make_shared<menu_items>())};
    open_popup_menu(30, 30, std::move(items), 0);
  });
  hover(0, 1);
  windows.run_there([] {});
  EXPECT_FALSE(open(1));
  EXPECT_TRUE(open(0));
}

TEST_F(PopupMenu, ClickingOutsideClosesTheMenu) {
  windows.run_there([] { open_popup_menu(30, 30, sample_menu(), 0); });
  ASSERT_TRUE(open(0));
  hands.click(600, 400);  // the main window
  windows.run_there([] {});
  EXPECT_FALSE(open(0));
  EXPECT_TRUE(callback_calls.empty());
}

TEST_F(PopupMenu, ItemsAreDrawnInTheirColours) {
  windows.run_there([] { open_popup_menu(30, 30, sample_menu(), 0); });
  hover(0, 2);
  // Moving from "More" back to "Alpha" closes level 1 and leaves the highlight on the first item,
  // the state that the stored picture shows.
  hover(0, 0);
  rgba_image picture;
  windows.run_there([&] {
    window_handle window = get_dialog_window(popup_menu_base);
    windows.system().invalidate(window);
    windows.system().send(window, msg_paint, 0, 0);
    const bgra_surface* s = windows.system().surface(window);
    picture = opaque_picture_of(*s);
  });
  EXPECT_TRUE(matches_golden(picture, goldens / "popup_menu.png"));
  // The checked "Orange" item's text is in 0xFF8800 (0x00BBGGRR).
  int orange = 0;
  // Pixels are four bytes with red first, so the colour 0xFF8800 in blue-green-red order appears
  // as 0x00, 0x88, 0xFF.
  for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4)
    orange += picture.pixels[i] == 0x00 && picture.pixels[i + 1] == 0x88 && picture.pixels[i + 2] == 0xFF;
  EXPECT_GT(orange, 10);
}

TEST_F(PopupMenu, LevelsAreAsWideAsTheirWidestItem) {
  windows.run_there([] {
    popup_levels[0] = popup_level{};
    menu_items items{item(u"a", 1), item(u"a much longer item", 2)};
    popup_levels[0].items = &items;
    layout_popup_level(0);
    EXPECT_EQ(popup_levels[0].height, 44);
    EXPECT_EQ(popup_levels[0].width, measure_text(u"a much longer item", popup_menu_font()) + 24);
    // The level holds a pointer to the local `items`, so it must be reset before that list goes
    // out of scope.
    popup_levels[0] = popup_level{};
  });
}

}  // namespace
}  // namespace tavrin
