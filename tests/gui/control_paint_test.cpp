/*
 * Paints dialogs into memory and compares the pictures with stored ones, and checks palette
 * patterns, title length and font sizes without a window. For a picture, a build function fills
 * the dialog as it opens, then a paint is forced on the window thread and the surface is copied
 * out. The GUI scale is shared by the whole program, so it is set before the dialog opens and put
 * back to 1 afterwards.
 */
#include "gui/control_paint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/dialog_setters.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 42;
const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gui/goldens";

// The dialog's window painted whole, as a picture (window thread).
rgba_image painted(window_system& system, int32_t dialog_id) {
  window_handle window = get_dialog_window(dialog_id);
  // Invalidating first makes the paint cover the whole window, and send has the message handled
  // before the surface is read.
  system.invalidate(window);
  system.send(window, msg_paint, 0, 0);
  const bgra_surface* s = system.surface(window);
  return opaque_picture_of(*s);
}

// Every simple control in its states: text, focused button, pressed button,
// checkboxes off and on, radiobuttons selected and not, a drawn window.
void every_control_in_its_states() {
  set_dialog_size(260, 170);
  set_title("Every control");
  set_close_box(1);
  create_text(10, 8, 110, 16, 1);
  set_text("A text control", 1);
  create_button(10, 30, 70, 22, "&Ok", 2);
  create_button(90, 30, 70, 22, "Pressed", 3);
  create_checkbox(10, 60, 110, 20, 16, "Unchecked", 4);
  create_checkbox(130, 60, 110, 20, 16, "Checked", 5);
  set_checkbox(1, 5);
  create_radiobutton(10, 84, 110, 20, 20, "Selected", 1, 6);
  create_radiobutton(130, 84, 110, 20, 20, "Not selected", 1, 7);
  // Radiobuttons 6 and 7 share group 1, so selecting 6 leaves 7 as the unselected example.
  set_radiobutton(6);
  create_window(10, 108, 120, 36, 8);
  set_draw_color(0x205080, 8);
  // The last column and row are included: 0 to 119 and 0 to 35 fill the whole 120 x 36 control.
  fill_rectangle(0, 0, 119, 35, 8);
  set_draw_color(0xFFFFFF, 8);
  draw_text(4, 4, 110, 16, u"Drawn text", 0x205080, 8, 0, 0);
  set_draw_color(0x00C0FF, 8);
  fill_rectangle(100, 24, 115, 31, 8);
}

void dark_without_title() {
  set_dialog_size(200, 80);
  set_title_height(0);
  set_dialog_colors(0xFFFFFF, 0xC0C0C0, 0x3E3E3E, 0x303030, 0x707070, 0x000000);
  set_background_color(0x3E3E3E);
  font_record light = make_font_record("Tahoma", 12, 0, 0xE0E0E0);
  set_default_font(light);
  create_text(4, 4, 120, 16, 1);
  set_text("No title bar", 1);
  create_button(4, 26, 80, 22, "Dark", 2);
  create_checkbox(100, 26, 90, 20, 16, "Box", 3);
  set_checkbox(1, 3);
}

class ControlPaint : public ::testing::Test {
 protected:
  // The dialog is closed here while the window thread still runs, since the member windows is
  // destroyed after TearDown.
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
    set_gui_scale(1);
  }
  rgba_image picture_of(void (*build)(), int32_t scale) {
    set_gui_scale(scale);
    scripted_build = build;
    open_dialog(test_dialog, scripted_handler);
    rgba_image picture;
    windows.run_there([&] {
      // No mouse is involved: control 3 is marked as pressed in its record just before the paint.
      // In the dark dialog id 3 is a checkbox, which the kind test leaves alone.
      if (control_record* pressed = control_of(test_dialog, 3); pressed && pressed->kind == kind_button)
        pressed->pressed = 1;
      picture = painted(windows.system(), test_dialog);
    });
    return picture;
  }
  dialog_thread windows;
};

TEST_F(ControlPaint, EverySimpleControlAtScaleOne) {
  rgba_image picture = picture_of(every_control_in_its_states, 1);
  EXPECT_EQ(picture.width, 260u);
  EXPECT_TRUE(matches_golden(picture, goldens / "dialog_controls_scale1.png"));
}

TEST_F(ControlPaint, EverySimpleControlAtScaleTwo) {
  rgba_image picture = picture_of(every_control_in_its_states, 2);
  // The dialog is 260 units wide, so scale 2 gives 520 pixels.
  EXPECT_EQ(picture.width, 520u);
  EXPECT_TRUE(matches_golden(picture, goldens / "dialog_controls_scale2.png"));
}

// With a title height of 0 the controls start after two pixels of frame. The pixel checked last is
// grey, 0x3E3E3E, so its first byte is 0x3E whatever the order of the channels.
TEST_F(ControlPaint, ADarkPaletteWithoutTitleBar) {
  rgba_image picture = picture_of(dark_without_title, 1);
  EXPECT_TRUE(matches_golden(picture, goldens / "dialog_dark_untitled.png"));
  // The control area starts right below the frame: the text's face at (2, 2).
  EXPECT_EQ(picture.pixels[(2 * picture.width + 2) * 4], 0x3E);
}

// The light palette answers pattern 4 with its entry 4, 0xE0E0E0. The dark one, which runs from
// white to black, answers 4 with entry 1 and 5 with entry 0, so the index is mirrored.
TEST(ControlPaintParts, ADarkPaletteTurnsThePatterns) {
  palette dark{{0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080, 0x404040, 0x000000}};
  EXPECT_EQ(pattern_color(dark, 4), 0xC0C0C0u);
  EXPECT_EQ(pattern_color(dark, 5), 0xFFFFFFu);
  palette light{{0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF}};
  EXPECT_EQ(pattern_color(light, 4), 0xE0E0E0u);
}

TEST(ControlPaintParts, TheTitleShowsAtMost119Characters) {
  set_gui_scale(1);
  dialog_record dialog;
  set_dialog_record_defaults(dialog, 1, nullptr);
  dialog.rect = {0, 0, 2000, 60};
  dialog.title_font.color = 0x0000FF;
  dialog.title = std::u16string(119, u'M');
  surface exact, longer;
  make_surface(exact, 2000, 60);
  make_surface(longer, 2000, 60);
  paint_dialog(dialog, exact, {0, 0, 2000, 60});
  // The title now has 129 characters. Equal pixels on both surfaces mean that the last ten were
  // not drawn.
  dialog.title += u"MMMMMMMMMM";
  paint_dialog(dialog, longer, {0, 0, 2000, 60});
  EXPECT_EQ(exact.pixels, longer.pixels);
}

TEST(ControlPaintParts, FittedFontsNeverGrowBeyondTheScale) {
  set_gui_scale(2);
  font_record record = make_font_record("Microsoft Sans Serif", 24);
  font_record unscaled = make_font_record("Microsoft Sans Serif", 12);
  // The font of height 24 is held against twice the measured height of the one of 12, so rounding
  // while fitting may make it smaller but not larger.
  EXPECT_LE(tavrin::font_text_height(get_gdi_font(record)), 2 * font_text_height(unscaled));
  // A plain TEST has no TearDown, so the scale is put back by hand; the widths below are also
  // measured at scale 1.
  set_gui_scale(1);
  EXPECT_GT(text_width_8bit("\xE9t\xE9", unscaled), 0);
  // Byte E9 of an 8-bit text stands for U+00E9, so both ways of measuring must agree.
  EXPECT_EQ(text_width_8bit("\xE9", unscaled), text_width_16(u"\u00E9", unscaled));
}

}  // namespace
}  // namespace tavrin
