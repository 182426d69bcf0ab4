/*
 * Checks the calls that create and change controls: which misuse stops the program and with what
 * message, and what correct calls leave in the control records and images. The calls need a
 * current dialog, so a test passes a build function that runs while the dialog opens, and the
 * results are then read on the window thread. Misuse cases run in death tests, where a child
 * process opens a dialog of its own. Sizes are given in units, and the GUI scale turns them into
 * pixels.
 */
#include "gui/controls.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/dialog_setters.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 41;

// The exact text as a death-test pattern.
std::string exactly(const std::string& text) {
  // EXPECT_DEATH takes a regular expression, so characters with a meaning there get a backslash:
  // "(x=40" becomes "\(x=40". Unescaped, the brackets and dots of the messages would match other
  // texts or not match at all.
  std::string pattern;
  for (char ch : text) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
    pattern += ch;
  }
  return "fatal error: " + pattern;
}

// Opens a dialog whose create event runs `build`, on a window thread of its own.
void run_in_dialog(void (*build)(), int32_t scale = 1) {
  // The scale comes first, as the dialog is measured when it opens. In the misuse cases the
  // program stops inside open_dialog, so the closing lines are not reached.
  set_gui_scale(scale);
  dialog_thread windows;
  scripted_build = build;
  open_dialog(test_dialog, scripted_handler);
  close_dialog(test_dialog);
  scripted_build = nullptr;
}

class ControlsDeath : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program afresh for a death test instead of continuing in
  // a fork, which would lack the other threads of its parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ControlsDeath, EachMisuseStopsWithItsExactMessage) {
  struct fatal_case {
    void (*build)();
    const char* message;
    int32_t scale = 1;
  } cases[] = {
      {[] {
         // The frame takes 8 of the 508 pixels, and the remaining 500 are 250 units, so x may run
         // from 0 to 249. The message speaks in units, not in pixels.
         set_dialog_size(254, 200);  // 508 pixels: a control area 500 wide at scale 2
         create_text(300, 0, 10, 12, 7);
       },
       "control 7 : illegal x coordinate 300  (must be in 0 .. 249)", 2},
      {[] {
         set_dialog_size(200, 100);
         create_text(0, 0, 50, 16, 3);
         // A hidden control still holds its id. The second text lies clear of the first at x =
         // 100, so the id is the one thing that can be refused.
         show_control(false, 3);
         create_text(100, 0, 50, 16, 3);
       },
       "control id 3 is not unique"},
      {[] { create_text(0, 0, 50, 16, 0); }, "control id 0 must be >= 1"},
      {[] {
         set_dialog_size(200, 100);
         create_button(0, 0, 50, 20, "b", 2);
         set_text("t", 2);
       },
       "control id 2 must denote a text"},
      {[] {
         set_dialog_size(200, 100);
         create_button(0, 0, 50, 20, "b", 2);
         set_editable(0, 2);
       },
       "control id 2 must denote an edit, a combo, an editbox, a checkbox or a radiobutton"},
      {[] { set_default_font(make_font_record("Arial", 0)); }, "default_font.height must be >= 1"},
      {[] {
         set_dialog_size(200, 100);
         create_text(0, 0, 50, 16, 1);
         // The button starts inside the text, at x = 40 of 50 and y = 10 of 16, so they share 10 x
         // 6 units.
         create_button(40, 10, 50, 20, "b", 2);
       },
       "control 2 (x=40,y=10,dx=50,dy=20) collides with control 1 (x=0,y=0,dx=50,dy=16)"},
      {[] {
         set_dialog_size(200, 100);
         // The upper limit 76 is the dialog's height of 100 less 24 for frame and title bar, as
         // the button starts at y = 0.
         create_button(0, 0, 50, 10, "b", 2);
       },
       "control 2 : illegal y_size parameter 10  (must be in 16 .. 76)"},
      {[] {
         set_dialog_size(200, 100);
         create_text(0, 0, 50, 16, 1);
         set_focus(1);
       },
       "set_focus on control 1 is not allowed\n"},
      {[] {
         set_dialog_size(200, 100);
         create_window(0, 0, 0, 5, 1);
       },
       "x_size/y_size is too small"},
      {[] { find_control(9); }, "control id 9 was not found"},
      {[] {
         set_dialog_size(200, 100);
         create_text(0, 0, 50, 16, 1);
         find_control_of_kind(1, kind_listbox, kind_tree);
       },
       "control id 1 must denote a listbox or a tree"},
      {[] {
         set_dialog_size(200, 100);
         create_text(0, 0, 50, 16, 1);
         // Three kinds are joined by a comma and an "or", two by "or" alone, and the article
         // follows the kind's name.
         find_control_of_kind(1, kind_edit, kind_combo, kind_scroll);
       },
       "control id 1 must denote an edit, a combo or a scroll"},
  };
  for (const fatal_case& c : cases) EXPECT_DEATH(run_in_dialog(c.build, c.scale), exactly(c.message)) << c.message;
}

TEST_F(ControlsDeath, ASetterOutsideAHandlerStops) {
  EXPECT_DEATH(set_title_height(5), exactly("this function must be called within a dialog handler"));
  EXPECT_DEATH(create_text(0, 0, 10, 10, 1), exactly("this function must be called within a dialog handler"));
}

TEST_F(ControlsDeath, ProgramErrorsWithoutMessages) {
  EXPECT_DEATH(run_in_dialog([] {
                 set_dialog_size(200, 100);
                 create_window(0, 0, 10, 10, 1);
                 // An image of 2 x 2 pixels with 4 bytes a pixel needs 16 bytes, and this array
                 // has 15.
                 const uint8_t pixels[4 * 4 - 1] = {};
                 set_image(0, 0, 2, 2, pixels, sizeof pixels, 1, false, false);
               }),
               "wrong length");
  EXPECT_DEATH(run_in_dialog([] {
                 set_dialog_size(200, 100);
                 create_button(0, 0, 50, 20, "b", 2);
                 // The font of height 30 does not fit the button's 20 units. A window control
                 // accepts the same font, as FontsAndDrawingAtScaleTwo shows.
                 set_font(make_font_record("Arial", 30), 2);
               }),
               "taller");
}

class Controls : public ::testing::Test {
 protected:
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
    set_gui_scale(1);
  }
  // Opens the dialog and returns its control list as text, taken on the window thread. A test that
  // calls this twice closes the first dialog in between, because both use the same id.
  std::string open(void (*build)()) {
    scripted_build = build;
    open_dialog(test_dialog, scripted_handler);
    std::string text;
    windows.run_there([&] { text = controls_text(test_dialog); });
    return text;
  }
  dialog_thread windows;
};

// Text 1 covers x from 0 to 99 and y from 0 to 15, so neighbours may start at x = 100 or y = 16.
// The overlap test belongs to creation and skips hidden controls, so two buttons can end up in the
// same place.
TEST_F(Controls, SharedEdgesAndHiddenPlacesAreAccepted) {
  EXPECT_EQ(open([] {
              set_dialog_size(200, 100);
              create_text(0, 0, 100, 16, 1);
              create_text(100, 0, 50, 16, 2);  // starts where 1 ends
              create_button(0, 16, 50, 20, "a", 3);
              show_control(false, 3);
              create_button(0, 16, 50, 20, "b", 4);  // where the hidden 3 is
              show_control(true, 3);                 // no overlap test
            }),
            "a text 1 0,0,100,16 \"\"\n"
            "a text 2 100,0,50,16 \"\"\n"
            "a button 3 0,16,50,20 \"a\" focus\n"
            "a button 4 0,16,50,20 \"b\"\n");
}

TEST_F(Controls, TheDialogSizeIsTheWholeWindow) {
  open([] { set_dialog_size(250, 213); });
  windows.run_there([&] {
    dialog_record* d = dialog_of(test_dialog);
    EXPECT_EQ(windows.system().rect(d->window).width(), 250);
    EXPECT_EQ(windows.system().rect(d->window).height(), 213);
    // The width loses 4 to the frame, 250 - 4 = 246. The height loses 24 to frame and title bar,
    // 213 - 24 = 189.
    EXPECT_EQ(control_area_width(*d), 246);
    EXPECT_EQ(control_area_height(*d), 189);
  });
}

TEST_F(Controls, CaptionsLoseTheirAmpersands) {
  // One rule covers these cases: an ampersand before a character other than an ampersand is
  // dropped and makes that character the hotkey, and the last such one wins. Other ampersands
  // stay. In "a&&b" the first is followed by an ampersand and stays, while the second is dropped
  // and gives b.
  struct caption_case {
    std::u16string in, out;
    char16_t hotkey;
  } cases[] = {
      {u"&Ok", u"Ok", u'O'}, {u"a&&b", u"a&b", u'b'}, {u"a&&&b", u"a&&b", u'b'}, {u"end&", u"end&", 0},
      {u"&a&b", u"ab", u'b'}, {u"plain", u"plain", 0}, {u"", u"", 0},
  };
  for (const caption_case& c : cases) {
    parsed_caption parsed = parse_caption(c.in);
    EXPECT_EQ(parsed.text, c.out);
    EXPECT_EQ(parsed.hotkey, c.hotkey);
  }
}

TEST_F(Controls, KindCallsChangeTheirControls) {
  std::string text = open([] {
    set_dialog_size(300, 200);
    create_radiobutton(0, 0, 80, 20, 16, "a", 1, 10);
    create_radiobutton(0, 20, 80, 20, 16, "b", 1, 11);
    create_radiobutton(0, 40, 80, 20, 16, "c", 2, 12);
    create_checkbox(100, 0, 80, 20, 16, "d", 13);
    create_text(100, 40, 80, 16, 19);
    create_text(100, 60, 80, 16, 20);
    set_radiobutton(10);
    set_radiobutton(12);
    // Selecting 11 clears 10, as both are in group 1, and leaves 12 in group 2 selected. A group
    // without a selection, such as 3, reports 0.
    set_radiobutton(11);
    set_checkbox(1, 13);
    set_text("one", 19);
    EXPECT_EQ(get_radiobutton(1), 11);
    EXPECT_EQ(get_radiobutton(2), 12);
    EXPECT_EQ(get_radiobutton(3), 0);
    // Hides the ids from 10 to 19, both ends included, and passes over the unused 14 to 18. Text
    // 20 stays visible, and hidden controls keep their selected or checked state.
    show_controls(false, 10, 19);
    move_control(120, 80, 20);
    resize_control(40, 20, 20);
  });
  EXPECT_EQ(text,
            "a radiobutton 10 0,0,80,20 \"a\" hidden\n"
            "a radiobutton 11 0,20,80,20 \"b\" hidden selected\n"
            "a radiobutton 12 0,40,80,20 \"c\" hidden selected\n"
            "a checkbox 13 100,0,80,20 \"d\" hidden checked\n"
            "a text 19 100,40,80,16 \"one\" hidden\n"
            "a text 20 120,80,40,20 \"\"\n");
}

TEST_F(Controls, FontsAndDrawingAtScaleTwo) {
  set_gui_scale(2);
  open([] {
    set_dialog_size(200, 100);
    create_window(10, 10, 20, 20, 1);
    create_button(40, 10, 60, 20, "b", 2);
    set_font(make_font_record("Arial", 30), 1);  // a window control takes any height
    set_draw_color(0x00FF00, 1);
    // The second colour replaces the first, so the fill below must show 0x123456.
    set_draw_color(0x123456, 1);
    // Both corners are included, so this fills one unit, which at scale 2 is 2 x 2 = 4 pixels: (1,
    // 1) is inside and (2, 0) is outside.
    fill_rectangle(0, 0, 0, 0, 1);
    const uint8_t none[1] = {};
    set_image(0, 0, 0, 5, none, 0, 1, false, false);  // width 0: nothing
  });
  windows.run_there([] {
    control_record* c = control_of(test_dialog, 1);
    int filled = 0;
    for (uint32_t p : c->image.pixels) filled += p == pixel_from_color(0x123456);
    EXPECT_EQ(filled, 4);
    EXPECT_EQ(surface_pixel(c->image, 1, 1), pixel_from_color(0x123456));
    EXPECT_NE(surface_pixel(c->image, 2, 0), pixel_from_color(0x123456));
    // get_font and find_control look ids up in the current dialog, which has to be set by hand
    // outside a handler. The setter's height 30 is returned as given, while the record holds the
    // scaled 60.
    set_current_dialog(dialog_of(test_dialog));
    EXPECT_EQ(get_font(1).height, 30);
    EXPECT_EQ(find_control(1).font.height, 60);
    set_current_dialog(nullptr);
  });
}

TEST_F(Controls, AResizedWindowControlKeepsItsOverlappingPixels) {
  open([] {
    set_dialog_size(200, 100);
    create_window(0, 0, 10, 10, 1);
    set_draw_color(0x0000FF, 1);
    fill_rectangle(0, 0, 9, 9, 1);
    // From 10 x 10 to 20 x 5 the common part is 10 x 5 pixels: (9, 4) is its last corner and must
    // stay filled, and (10, 0) is in the first new column.
    resize_control(20, 5, 1);
  });
  windows.run_there([] {
    control_record* c = control_of(test_dialog, 1);
    ASSERT_EQ(c->image.width, 20);
    ASSERT_EQ(c->image.height, 5);
    EXPECT_EQ(surface_pixel(c->image, 9, 4), pixel_from_color(0x0000FF));
    EXPECT_NE(surface_pixel(c->image, 10, 0), pixel_from_color(0x0000FF));
  });
}

TEST_F(Controls, ImagesAreCopiedOrStretched) {
  open([] {
    set_dialog_size(200, 100);
    create_window(0, 0, 20, 20, 1);
    // Image bytes come as red, green, blue and a fourth byte, while colour values hold red in the
    // low byte, so the red pixel is compared with 0x0000FF below.
    const uint8_t red_green[8] = {255, 0, 0, 9, 0, 255, 0, 9};  // two pixels: red, green
    set_image(1, 1, 2, 1, red_green, sizeof red_green, 1, false, false);
    set_image(0, 5, 2, 1, red_green, sizeof red_green, 1, true, true);  // scale 1: still 1:1
  });
  windows.run_there([] {
    control_record* c = control_of(test_dialog, 1);
    EXPECT_EQ(surface_pixel(c->image, 1, 1), pixel_from_color(0x0000FF));
    EXPECT_EQ(surface_pixel(c->image, 2, 1), pixel_from_color(0x00FF00));
    EXPECT_EQ(surface_pixel(c->image, 1, 5), pixel_from_color(0x00FF00));
  });
  set_gui_scale(2);
  // The open dialog was built at scale 1, so it is closed and built again under the same id for
  // scale 2.
  close_dialog(test_dialog);
  open([] {
    set_dialog_size(200, 100);
    create_window(0, 0, 20, 20, 1);
    const uint8_t red_green[8] = {255, 0, 0, 9, 0, 255, 0, 9};
    set_image(1, 1, 2, 1, red_green, sizeof red_green, 1, false, true);  // stretched to 4 x 2 at (2, 2)
  });
  windows.run_there([] {
    control_record* c = control_of(test_dialog, 1);
    // Red fills columns 2 and 3 and green columns 4 and 5, both in rows 2 and 3. Column 6 is the
    // first one past the stretched image.
    EXPECT_EQ(surface_pixel(c->image, 3, 3), pixel_from_color(0x0000FF));
    EXPECT_EQ(surface_pixel(c->image, 4, 2), pixel_from_color(0x00FF00));
    EXPECT_EQ(surface_pixel(c->image, 5, 3), pixel_from_color(0x00FF00));
    EXPECT_NE(surface_pixel(c->image, 6, 2), pixel_from_color(0x00FF00));
  });
}

}  // namespace
}  // namespace tavrin
