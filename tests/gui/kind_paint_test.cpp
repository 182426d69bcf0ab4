/*
 * Paints one dialog full of edit, combo, tree and scroll controls and compares the pixels with
 * stored pictures at two scales. The build function creates the controls, picture_at then puts the
 * edit and combo into states that input would normally produce, and painted turns the window
 * surface into an RGBA image. Scale, build function and dialog are shared beyond a single test, so
 * TearDown resets them.
 */
#include "gui/kind_paint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/combo_control.h"
#include "gui/control_paint.h"
#include "gui/dialog_setters.h"
#include "gui/edit_control.h"
#include "gui/gui_scale.h"
#include "gui/list_control.h"
#include "gui/scroll_control.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 55;
const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gui/goldens";

// Call this on the window thread, as picture_at does. Invalidating first marks the window for
// redrawing, and the paint message is sent rather than posted so the surface is drawn before it is
// read.
rgba_image painted(window_system& system, int32_t dialog_id) {
  window_handle window = get_dialog_window(dialog_id);
  system.invalidate(window);
  system.send(window, msg_paint, 0, 0);
  const bgra_surface* s = system.surface(window);
  rgba_image image;
  image.width = uint32_t(s->width);
  image.height = uint32_t(s->height);
  image.pixels.resize(s->pixels.size() * 4);
  for (size_t i = 0; i < s->pixels.size(); ++i) {
    // A surface pixel holds red in bits 16 to 23, green below it and blue lowest: 0x00112233
    // becomes 0x11, 0x22, 0x33. The top byte is dropped and alpha is set to 255, so every picture
    // is opaque.
    const uint32_t p = s->pixels[i];
    image.pixels[i * 4 + 0] = uint8_t(p >> 16);
    image.pixels[i * 4 + 1] = uint8_t(p >> 8);
    image.pixels[i * 4 + 2] = uint8_t(p);
    image.pixels[i * 4 + 3] = 255;
  }
  return image;
}

// Adds to control 3, so the tree must have been created first.
void add_tree_item(const char* text, uint16_t level, bool children) {
  item_attributes a;
  a.level = level;
  a.has_children = children ? 1 : 0;
  insert_item(0, text, 3, a);
}

// An edit with a selection, an open combo, a tree with levels, a vertical
// and a horizontal scroll.
void text_list_and_scroll_controls() {
  // Sizes are given unscaled; the same 300 yields a picture 600 pixels wide at scale 2.
  set_dialog_size(300, 240);
  set_title("Lists and edits");
  create_edit(10, 10, 130, 22, 40, 1);
  set_edit_text(u"select me please", 1);
  create_combo(150, 10, 130, 22, 16, 8, 40, 4, 2);
  const char* fruits[] = {"apple", "banana", "cherry", "damson", "elder", "fig"};
  for (const char* fruit : fruits) insert_item(0, fruit, 2, {});
  set_edit_text(u"banana", 2);
  create_tree(10, 45, 130, 110, 14, 10, 40, 3);
  add_tree_item("World", 0, true);
  add_tree_item("Europe", 1, true);
  add_tree_item("France", 2, false);
  add_tree_item("Asia", 1, true);
  add_tree_item("Notes", 0, false);
  select_item(2, 1, 3);
  create_scroll(150, 100, 16, 100, 16, 4);
  set_scroll_range(100, 20, 4);
  set_scroll_position(30, 4);
  create_horizontal_scroll(175, 184, 110, 16, 16, 5);
  set_scroll_range(50, 25, 5);
  set_scroll_position(25, 5);
  // Focus goes to the combo, which is where the scale-one test expects the caret.
  set_focus(2);
}

class KindPaint : public ::testing::Test {
 protected:
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
    set_gui_scale(1);
  }
  rgba_image picture_at(int32_t scale) {
    // The scale and the build function must both be in place before the dialog opens, since its
    // controls are created and sized from them.
    set_gui_scale(scale);
    scripted_build = text_list_and_scroll_controls;
    open_dialog(test_dialog, scripted_handler);
    rgba_image picture;
    windows.run_there([&] {
      // The states are written straight into the records, in the same call that paints, so no
      // other window work can alter them in between. Counted from zero, offsets 7 to 9 span "me"
      // in "select me please".
      edit_record& edit = edit_of(*control_of(test_dialog, 1));
      edit.selecting = 1;
      edit.anchor = 7;
      set_selection(edit.line, 7, 9);
      edit.line.cursor = 9;
      control_record& combo = *control_of(test_dialog, 2);
      combo_of(combo).list.cursor_item = 2;
      combo_of(combo).list.chosen_item = 2;
      combo_of(combo).open = 1;
      picture = painted(windows.system(), test_dialog);
    });
    return picture;
  }
  dialog_thread windows;
};

TEST_F(KindPaint, TextListAndScrollControlsAtScaleOne) {
  rgba_image picture = picture_at(1);
  EXPECT_EQ(picture.width, 300u);
  EXPECT_TRUE(matches_golden(picture, goldens / "text_list_scroll_scale1.png"));
  // The focused combo's caret stands after its text.
  windows.run_there([&] {
    const caret_state caret = windows.system().caret();
    EXPECT_NE(caret.window, 0u);
    // The combo's left edge is at 150, so a caret further right is past that edge, and a nonzero
    // window means a caret exists.
    EXPECT_GT(caret.x, 150);
  });
}

TEST_F(KindPaint, TextListAndScrollControlsAtScaleTwo) {
  rgba_image picture = picture_at(2);
  EXPECT_EQ(picture.width, 600u);
  EXPECT_TRUE(matches_golden(picture, goldens / "text_list_scroll_scale2.png"));
}

}  // namespace
}  // namespace tavrin
