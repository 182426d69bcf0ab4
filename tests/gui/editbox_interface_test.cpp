/*
 * Tests the parts of a script window together: an editbox, its scroll control, the popup menu,
 * input through the dialog, and painting. A chosen menu row goes to the main hook, which posts the
 * callback to the window thread; the dialog then gets a notify event with the key negated, and
 * pass_menu_keys turns it back and sends it to the editbox. Calls that name a control by id run
 * with the current dialog set, mostly through there. The hooks, the GUI scale and the language are
 * global, so TearDown restores them for the next test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "gui/dialog_setters.h"
#include "gui/editbox.h"
#include "gui/editbox_editing.h"
#include "gui/editbox_keys.h"
#include "gui/editbox_menu.h"
#include "gui/editbox_mouse.h"
#include "gui/editbox_view.h"
#include "gui/gui_scale.h"
#include "gui/popup_menu.h"
#include "gui/scroll_control.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/key_script.h"
#include "tests/support/golden_picture.h"
#include "winsys/compositor.h"
#include "winsys/key_code.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 61;
constexpr int32_t box_id = 1;
const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gui/goldens";

// The defer hook captures nothing and reaches the running test's thread through this pointer,
// which SetUp renews for each test.
dialog_thread* menu_windows = nullptr;

// An editbox 10 lines high (font height 15) and a scroll beside it.
void editbox_and_scroll() {
  set_dialog_position(20, 20);
  set_dialog_size(300, 200);
  set_title("Script");
  create_editbox(10, 10, 240, 150, 60, 1000, script_editbox_id);
  create_scroll(255, 10, 16, 150, 16, script_scroll_id);
  std::u16string text;
  for (int i = 1; i <= 30; ++i) text += u"line " + std::u16string(1, char16_t(u'a' + i % 26)) + u"\r\n";
  text += u"end";
  set_editbox_text(text, script_editbox_id);
  set_focus(script_editbox_id);
}

// Script windows hand the menu's negated key back to their editbox.
void pass_menu_keys(dialog_event& event) {
  if (event.code == dialog_event_notify) editbox_send_key(uint32_t(-event.data[1]), script_editbox_id);
}

void paint_now(window_system& system, window_handle window) {
  // Sending the paint message instead of waiting for one means the pixels are up to date when the
  // call returns.
  system.invalidate(window);
  system.send(window, msg_paint, 0, 0);
}

class EditboxInterface : public ::testing::Test {
 public:
  void SetUp() override {
    menu_windows = &windows;
    gui_main_hooks hooks;
    hooks.defer_menu_call = [](menu_callback callback, int64_t command, int32_t owner) {
      // Posted, not called, so the menu can finish with the click first. The values are captured
      // by copy because the hook has returned by the time they are used.
      menu_windows->post_there([=] { callback(command, owner); });
    };
    set_gui_main_hooks(hooks);
  }
  void TearDown() override {
    // The menu goes first: the picture tests leave it open, and it belongs to the dialog that
    // closes next.
    windows.run_there([] {
      init_popup_menu();
      reset_popup_menu(popup_menu_base);
    });
    close_dialog(test_dialog);
    scripted_build = nullptr;
    scripted_react = nullptr;
    set_gui_main_hooks({});
    set_gui_scale(1);
    language_index = language_english;
  }
  void open() {
    scripted_build = editbox_and_scroll;
    scripted_react = pass_menu_keys;
    open_dialog(test_dialog, scripted_handler);
    windows.run_there([] {});
    scripted_log.clear();
  }
  template <class Work>
  void there(Work work) {
    windows.run_there([&] {
      // The dialog calls take just a control id and look it up in the current dialog, so it must
      // be set around the work.
      set_current_dialog(dialog_of(test_dialog));
      work(*control_of(test_dialog, script_editbox_id));
      set_current_dialog(nullptr);
    });
  }
  editbox_cursor_info cursor() {
    editbox_cursor_info info;
    there([&](control_record&) { get_editbox_cursor(info, script_editbox_id); });
    return info;
  }
  dialog_thread windows;
  user_input hands{windows};
};

TEST_F(EditboxInterface, AltCombinationsSendNoEventAndTypedKeysDo) {
  open();
  hands.key('X', true, modifier_alt);
  hands.key('X', false, modifier_alt);
  windows.run_there([] {});
  EXPECT_TRUE(scripted_log.lines().empty());
  // The key Q itself gives no event; its character does, logged as event 11, control 200 and 113,
  // the code of q.
  hands.key('Q', true);
  hands.text("q");
  hands.key('Q', false);
  windows.run_there([] {});
  EXPECT_EQ(scripted_log.lines(), std::vector<std::string>{"11 200 113"});
}

TEST_F(EditboxInterface, TypedKeysAndADragReachTheEditboxThroughTheDialog) {
  open();
  there([](control_record&) { set_editbox_text(u"", script_editbox_id); });
  // Enter and Tab arrive as keys and then as characters; only the keys act
  // and the focus stays in the editbox.
  type_script(hands, "  ab{Enter}cd{Tab}{Backspace}");
  int32_t x = 0, y = 0, cell = 0, height = 0;
  there([&](control_record& control) {
    const editbox_record& box = editbox_of(control);
    // Enter repeats the indentation of two, so cd ends at column 4. That is the end of the line
    // above, so Tab adds nothing and Backspace takes the d. A second Enter from the character
    // would show as an extra line.
    EXPECT_EQ(get_editbox_text(script_editbox_id), u"  ab\r\n  c");
    EXPECT_EQ(dialog_of(test_dialog)->focused, &control);
    cell = box.cell_width;
    height = editbox_font_height(control);
  });
  hands.point_at(test_dialog, script_editbox_id, 0, 1, x, y);
  hands.move(x + 3 * cell, y);
  hands.button(x + 3 * cell, y, true);
  hands.move(x + 2 * cell, y + height);
  hands.button(x + 2 * cell, y + height, false);
  there([](control_record& control) {
    const text_model& text = editbox_of(control).text;
    EXPECT_EQ(text.selection_start, (text_position{1, 3}));
    EXPECT_EQ(text.selection_end, (text_position{2, 2}));
  });
}

// Paints that reach the editbox without its hints leave the pixels drawn
// before; a changed look or a hidden spell redraws every line.
TEST_F(EditboxInterface, PaintHintsChooseWhatIsRedrawn) {
  open();
  windows.run_there([&] {
    dialog_record* d = dialog_of(test_dialog);
    control_record& control = *control_of(test_dialog, script_editbox_id);
    window_system& system = windows.system();
    paint_now(system, d->window);
    const rect r = control_window_rect(*d, control);
    const int32_t height = editbox_font_height(control);
    bgra_surface& pixels = *system.surface(d->window);
    auto pixel = [&](int32_t row) -> uint32_t& {
      return pixels.pixels[size_t(r.top + row * height + height / 2) * size_t(pixels.width) + size_t(r.right - 3)];
    };
    const uint32_t field = pixel(0);
    // Marks two rows by hand: a mark still there after a paint shows that its line was not
    // redrawn, and the field colour shows that it was.
    auto scribble = [&] {
      pixel(0) = 0x123456;
      pixel(1) = 0x123456;
    };
    scribble();
    paint_now(system, d->window);
    EXPECT_EQ(pixel(0), 0x123456u);
    set_current_dialog(d);
    editbox_send_key(u'x', script_editbox_id);  // only the cursor's line
    paint_now(system, d->window);
    EXPECT_EQ(pixel(0), field);
    EXPECT_EQ(pixel(1), 0x123456u);
    scribble();
    show_control(false, script_editbox_id);
    paint_now(system, d->window);
    show_control(true, script_editbox_id);
    paint_now(system, d->window);
    EXPECT_EQ(pixel(0), field);
    EXPECT_EQ(pixel(1), field);
    scribble();
    set_font(make_font_record("Courier New", 12), script_editbox_id);
    paint_now(system, d->window);
    EXPECT_EQ(pixel(1), field);
    set_current_dialog(nullptr);
  });
}

TEST_F(EditboxInterface, PageDownNearTheEndKeepsTheViewFull) {
  open();
  there([](control_record& control) {
    set_editbox_cursor(1, 25, 20, script_editbox_id);
    editbox_send_key(key_bit_key + 0x22, script_editbox_id);
    const editbox_record& box = editbox_of(control);
    EXPECT_EQ(box.text.current_line, 31);
    EXPECT_EQ(box.visible_lines, 150 / editbox_font_height(control));
    EXPECT_EQ(box.first_line, 31 - box.visible_lines + 1);  // the last line at the bottom
  });
}

TEST_F(EditboxInterface, SetCursorLimitsColumnAndLine) {
  struct cursor_case {
    // Inputs count columns from 1, results from 0: column 3 comes back as 2. With a line length of
    // 60 the highest useful input is 60, so 200 gives 59.
    int32_t column, line, first_line;
    int32_t want_column, want_line, want_first;
  };
  const cursor_case cases[] = {
      {0, 5, 1, 0, 5, 1},      // column 0 counts as 1
      {3, 99, 1, 2, 31, 20},     // past the text: the last line, the view raised to show it
      {200, 12, 12, 59, 12, 12},  // past the line length; the given first line shows the cursor
      {1, 8, 30, 0, 8, 8},        // a first line below the cursor is lowered to it
  };
  open();
  for (const cursor_case& c : cases) {
    there([&](control_record&) { set_editbox_cursor(c.column, c.line, c.first_line, script_editbox_id); });
    const editbox_cursor_info info = cursor();
    EXPECT_EQ(info.column, c.want_column);
    EXPECT_EQ(info.line, c.want_line);
    EXPECT_EQ(info.first_line, c.want_first) << c.line;
  }
  EXPECT_TRUE(scripted_log.lines().empty());
}

TEST_F(EditboxInterface, MenuDeleteRowComesBackAsANegatedKeyAndDeletes) {
  open();
  there([](control_record&) {
    set_editbox_cursor(1, 1, 1, script_editbox_id);
    editbox_send_key(key_bit_key + key_bit_shift + 0x23, script_editbox_id);  // Shift+End
    open_editbox_menu(40, 40, editbox_menu_notify, test_dialog);
  });
  scripted_log.clear();
  int32_t x = 0, y = 0;
  windows.run_there([&] {
    window_rect r = windows.system().rect(get_dialog_window(popup_menu_base));
    x = r.left + 10;
    y = r.top + 2 + popup_item_height * 3 + 8;  // the fourth row
  });
  hands.click(x, y);
  // The menu's callback runs later on the window thread: wait for event 30.
  std::vector<std::string> seen;
  // Waits for one line more each round, since other events may come before the notify. It ends
  // when event 30 is there, or when fewer than n lines came back and a longer wait would bring
  // nothing.
  for (size_t n = 1;; ++n) {
    seen = scripted_log.wait_for(n);
    auto is_notify = [](const std::string& line) { return line.rfind("30 ", 0) == 0; };
    const bool notified = std::any_of(seen.begin(), seen.end(), is_notify);
    if (notified || seen.size() < n) break;
  }
  // 524334 is 0x8002E, the key bit 0x80000 plus 0x2E for Delete. It is logged as event 11 when the
  // editbox gets it, then as the negative number of the notify event.
  std::vector<std::string> log;
  for (const std::string& line : seen)
    if (line.rfind("30 ", 0) == 0 || line.rfind("11 ", 0) == 0) log.push_back(line);
  // The handler passes the key on before the harness logs event 30 itself.
  EXPECT_EQ(log, (std::vector<std::string>{"11 200 524334", "30 0 -524334"}));
  there([](control_record& control) { EXPECT_EQ(line_text(editbox_of(control).text, 1), u""); });
}

TEST_F(EditboxInterface, MenuRowsInThreeLanguages) {
  const menu_items english = editbox_menu_items(language_english, editbox_menu_notify);
  ASSERT_EQ(english.size(), 8u);
  // The commands are key codes for the editbox: 24 is Ctrl+X, 3 Ctrl+C, 22 Ctrl+V, 1 Ctrl+A, 26
  // Ctrl+Z and 25 Ctrl+Y, Delete carries the key bit, and 0 belongs to the separator, the one row
  // that is not enabled.
  const int64_t commands[8] = {24, 3, 22, 0x8002E, 1, 0, 26, 25};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(english[i].command, commands[i]);
    EXPECT_EQ(english[i].enabled, i == 5 ? 0 : 1);
  }
  EXPECT_EQ(english[3].text, u"Delete           Del");
  EXPECT_EQ(english[5].text, std::u16string(20, u'-'));
  EXPECT_EQ(editbox_menu_items(language_french, nullptr)[4].text, u"S\u00e9lectionner tout   Ctrl-A");
  EXPECT_EQ(editbox_menu_items(language_german, nullptr)[3].text, u"L\u00f6schen                 Del");
}

TEST_F(EditboxInterface, DoubleClickSelectsAWordOrOnlyMovesOnASpace) {
  open();
  there([](control_record& control) {
    set_editbox_text(u"alpha  beta", script_editbox_id);
    editbox_record& box = editbox_of(control);
    const int32_t cell = box.cell_width;
    // "beta" covers columns 7 to 11, so cell 8 is inside it. Column 6 is the second of the two
    // spaces, where the next double click drops the selection and just moves the cursor.
    editbox_mouse(*dialog_of(test_dialog), control, 8 * cell, 2, editbox_press::double_click);
    EXPECT_EQ(box.text.selection_start, (text_position{1, 7}));
    EXPECT_EQ(box.text.selection_end, (text_position{1, 11}));
    EXPECT_EQ(box.text.cursor_column, 11);
    editbox_mouse(*dialog_of(test_dialog), control, 6 * cell, 2, editbox_press::double_click);
    EXPECT_FALSE(has_text_selection(box.text));
    EXPECT_EQ(box.text.cursor_column, 6);
    // A Shift press extends from the anchor.
    editbox_mouse(*dialog_of(test_dialog), control, 2 * cell, 2, editbox_press::shift_left);
    // Ordered by position, though the anchor at 6 lies to the right of the press at 2.
    EXPECT_EQ(box.text.selection_start, (text_position{1, 2}));
    EXPECT_EQ(box.text.selection_end, (text_position{1, 6}));
  });
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"11 200 0", "11 200 0", "11 200 0"}));
}

TEST_F(EditboxInterface, ScrollFollowsTheEditbox) {
  open();
  there([](control_record&) {
    set_editbox_cursor(1, 20, 15, script_editbox_id);
    sync_editbox_scroll(150);
    const scroll_record& s = scroll_of(*control_of(test_dialog, script_scroll_id));
    EXPECT_EQ(s.total, 31);
    EXPECT_EQ(s.page, 150 / 16);
    EXPECT_EQ(s.position, 15);  // first_line - 1, kept 1-based by the scroll
  });
}


// The screen around the dialog (with the menu over it) and the caret that
// the focused dialog placed, inverted.
rgba_image screen_picture(window_system& system, const caret_state& caret) {
  bgra_surface frame;
  compose_frame(take_snapshot(system), frame);
  const window_rect r = system.rect(caret.window);
  // The caret's place counts from its window, so the window's corner is added to reach the frame.
  // XOR with 0xFFFFFF inverts the three colour bytes and leaves the fourth as it is.
  for (int32_t y = 0; y < caret.height; ++y)
    for (int32_t x = 0; x < caret.width; ++x) {
      const int32_t fx = r.left + caret.x + x, fy = r.top + caret.y + y;
      if (fx >= 0 && fy >= 0 && fx < frame.width && fy < frame.height)
        frame.pixels[size_t(fy) * size_t(frame.width) + size_t(fx)] ^= 0xFFFFFF;
    }
  const window_rect d = system.rect(get_dialog_window(test_dialog));
  bgra_surface crop;
  // The extra 120 by 40 units make room for a menu that hangs over the dialog's edge; min keeps
  // the cut inside the frame.
  crop.width = std::min(d.width() + 120 * gui_scale_factor, frame.width - d.left);
  crop.height = std::min(d.height() + 40 * gui_scale_factor, frame.height - d.top);
  crop.pixels.resize(size_t(crop.width) * size_t(crop.height));
  for (int32_t y = 0; y < crop.height; ++y)
    for (int32_t x = 0; x < crop.width; ++x)
      crop.pixels[size_t(y) * size_t(crop.width) + size_t(x)] =
          frame.pixels[size_t(y + d.top) * size_t(frame.width) + size_t(x + d.left)];
  return opaque_picture_of(crop);
}

rgba_image selection_and_menu(dialog_thread& windows, int32_t scale) {
  // Set before the dialog opens, since the layout is to be built at this scale.
  set_gui_scale(scale);
  scripted_build = [] {
    editbox_and_scroll();
    set_font(make_font_record("Courier New", 15, 0, 0x202020), script_editbox_id);
    set_editbox_text(u"function main()\r\n    say(\"hello\")\r\n    wait(10)\r\nend", script_editbox_id);
  };
  open_dialog(test_dialog, scripted_handler);
  caret_state caret;
  windows.run_there([&] {
    dialog_record* d = dialog_of(test_dialog);
    set_current_dialog(d);
    set_editbox_cursor(10, 1, 1, script_editbox_id);
    editbox_send_key(key_bit_key + key_bit_shift + 0x28, script_editbox_id);  // Shift+Down
    editbox_send_key(key_bit_key + key_bit_shift + 0x28, script_editbox_id);
    editbox_send_key(key_bit_key + key_bit_shift + 0x27, script_editbox_id);  // Shift+Right
    sync_editbox_scroll(150);
    set_current_dialog(nullptr);
    paint_now(windows.system(), d->window);
    // Taken before the menu opens, while the caret is still the one that the dialog placed.
    caret = windows.system().caret();
  });
  EXPECT_TRUE(caret.shown);
  windows.run_there([] { open_editbox_menu(160, 20, editbox_menu_notify, test_dialog); });
  rgba_image picture;
  windows.run_there([&] {
    paint_now(windows.system(), get_dialog_window(popup_menu_base));
    picture = screen_picture(windows.system(), caret);
  });
  return picture;
}

TEST_F(EditboxInterface, SelectionAcrossLinesCaretAndMenuAtScaleOne) {
  const rgba_image picture = selection_and_menu(windows, 1);
  EXPECT_TRUE(matches_golden(picture, goldens / "editbox_menu_scale1.png"));
}

TEST_F(EditboxInterface, SelectionAcrossLinesCaretAndMenuAtScaleTwo) {
  const rgba_image picture = selection_and_menu(windows, 2);
  EXPECT_TRUE(matches_golden(picture, goldens / "editbox_menu_scale2.png"));
}

}  // namespace
}  // namespace tavrin
