/*
 * Checks a one-line text field by opening a small dialog on its own window thread, feeding it
 * keys, mouse input or direct calls, and comparing text, cursor, used length, clipboard and logged
 * events. open puts the length and start text into globals, because the layout function takes no
 * arguments, and then opens the dialog that uses it. Control records are read inside run_there,
 * and state copies them out for comparison on the test thread. The last test does the same with a
 * combo, whose text part is read as an edit too.
 */
#include "gui/edit_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/clipboard.h"
#include "gui/combo_control.h"
#include "gui/dialog_setters.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/key_script.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 50;
constexpr int32_t edit_id = 1;

int32_t edit_length = 20;
std::string edit_start;

void one_edit() {
  set_dialog_position(20, 20);
  set_dialog_size(240, 120);
  create_edit(10, 10, 200, 22, edit_length, edit_id);
  set_edit_text_from_text(edit_start, edit_id);
  set_focus(edit_id);
}

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Without a zero in the buffer, find gives npos and substr keeps everything, so a text of 12
// characters in raw[12] is compared in full.
std::u16string until_zero(const char16_t* buffer, size_t count) {
  std::u16string text(buffer, count);
  return text.substr(0, text.find(u'\0'));
}

struct edit_state {
  std::string text;
  // May lie past used: typing "ab  " leaves the cursor at 4 with 2 characters in use.
  int32_t cursor = 0;
  int32_t used = 0;
};

class EditControl : public ::testing::Test {
 public:
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
    scripted_react = nullptr;
  }
  void open(void (*layout)(), int32_t length, const std::string& start) {
    edit_length = length;
    edit_start = start;
    scripted_build = layout;
    open_dialog(test_dialog, scripted_handler);
    // A round trip to the window thread before clearing, so that events logged while opening do
    // not count in a test.
    windows.run_there([] {});
    scripted_log.clear();
  }
  edit_state state(int32_t id = edit_id) {
    edit_state s;
    windows.run_there([&] {
      const edit_record& e = edit_of(*control_of(test_dialog, id));
      s.text = narrow(used_text(e.line));
      s.cursor = e.line.cursor;
      s.used = e.line.used;
    });
    return s;
  }
  dialog_thread windows;
  user_input hands{windows};
};

TEST_F(EditControl, KeyScriptsGiveTextCursorAndUsedLength) {
  struct edit_case {
    const char* name;
    // Limits positions as well as characters: in a field of length 5 holding "abc", End and Right
    // put the cursor at 4, where x still fits and gives "abc x"; one more Right reaches 5 and x is
    // refused.
    int32_t length;
    const char* start;
    // 33 typed letters pass through 33 states, of which the last 32 are kept. The oldest of these
    // was reached after the second letter, so undoing further than the history goes stops at "ab".
    const char* script;
    const char* text;
    // In "one two", Ctrl+Right goes to 4, Shift+Ctrl+Right selects to 7 and Shift+Ctrl+Left comes
    // back to 4. The selection is then empty, so Delete removes just the t and leaves "one wo".
    int32_t cursor;
    // Can count a space at the end: cutting "two" from "one two" and pasting it in front gives
    // "twoone " with 7.
    int32_t used;
  } cases[] = {
      {"trailing spaces only move the cursor", 10, "", "ab  ", "ab", 4, 2},
      {"a letter after spaces makes them real", 10, "", "ab  c", "ab  c", 5, 5},
      {"length 5: a letter at position 4", 5, "abc", "{End}{Right}x", "abc x", 5, 5},
      {"length 5: nothing at position 5", 5, "abc", "{End}{Right}{Right}x", "abc", 5, 3},
      {"insert mode: nothing into a full field", 5, "abcde", "{Right}x", "abcde", 1, 5},
      {"overwrite mode replaces in a full field", 5, "abcde", "{Insert}{Right}x", "axcde", 2, 5},
      {"deleting the last letter trims the spaces", 10, "ab  c", "{End}{Backspace}", "ab", 4, 2},
      {"undo right after creation does nothing", 10, "", "{C-z}", "", 0, 0},
      {"undo twice after two letters", 10, "", "ab{C-z}{C-z}", "", 0, 0},
      {"redo twice brings both back", 10, "", "ab{C-z}{C-z}{C-y}{C-y}", "ab", 2, 2},
      {"33 changes keep the last 32 states", 40, "",
       "abcdefghijklmnopqrstuvwxyzABCDEFG{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}"
       "{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}",
       "ab", 2, 2},
      {"cursor moves add no undo step", 10, "", "ab{Left}{Left}{C-z}", "a", 1, 1},
      {"Shift+Delete cuts, Shift+Insert pastes", 20, "", "hello{S-Home}{S-Delete}{S-Insert}{S-Insert}",
       "hellohello", 10, 10},
      {"Ctrl+X and Ctrl+V", 20, "one two", "{End}{CS-Left}{C-x}{Home}{C-v}", "twoone ", 3, 7},
      {"typing replaces the selection", 20, "one two", "{S-End}x", "x", 1, 1},
      {"Ctrl+A selects all, Backspace empties", 20, "one two", "{C-a}{Backspace}", "", 0, 0},
      {"3.14 is one word for Ctrl+T", 20, "x 3.14", "{Home}{Right}{Right}{C-t}", "x", 2, 1},
      {"a point between letters separates words", 20, "a.b", "{C-t}", ".b", 0, 2},
      {"Ctrl+T on spaces deletes the spaces", 20, "a   b", "{Right}{C-t}", "ab", 1, 2},
      {"Ctrl+Right after the last word stays", 20, "one two", "{C-Right}{C-Right}", "one two", 4, 7},
      {"Ctrl+Left before the first word stays", 20, " one", "{C-Left}", " one", 0, 4},
      {"Shift+Ctrl+Right selects to the word end", 20, "one two", "{CS-Right}{Delete}", " two", 0, 4},
      {"Shift+Ctrl+Left back to the anchor, not across it", 20, "one two",
       "{C-Right}{CS-Right}{CS-Left}{Delete}", "one wo", 4, 6},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps a paste in this case from picking up what an earlier case copied.
    windows.host().set_clipboard_text("");
    open(one_edit, c.length, c.start);
    type_script(hands, c.script);
    const edit_state s = state();
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.cursor, c.cursor);
    EXPECT_EQ(s.used, c.used);
    // The next case needs a new control, since the length is given at creation and the undo
    // history must start empty.
    close_dialog(test_dialog);
  }
}

TEST_F(EditControl, EveryKeyAndCharacterGivesEvent10) {
  open(one_edit, 20, "");
  type_script(hands, "{Up}");
  EXPECT_EQ(scripted_log.lines().at(0), "10 1");
  scripted_log.clear();
  type_script(hands, "a");
  // A letter arrives twice, as a key and as a character, and both give the event.
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"10 1", "10 1"}));
}

TEST_F(EditControl, MouseSelectsWordsAndDragsSelections) {
  open(one_edit, 20, "pi 3.14 rad");
  int32_t x, y, x_end, y_end;
  int32_t middle = 0, end = 0;
  windows.run_there([&] {
    control_record& c = *control_of(test_dialog, edit_id);
    // Pixels from the control's edge to the middle of "3.14" and past "rad".
    for (int32_t px = 0; px < c.x_size && (!middle || !end); ++px) {
      // Zero means not found yet. In "pi 3.14 rad", position 5 lies before the 1 and position 11
      // after the last letter; their pixels are searched for because they depend on the font.
      if (!middle && edit_position_at(c, px) == 5) middle = px;
      if (!end && edit_position_at(c, px) == 11) end = px;
    }
  });
  hands.point_at(test_dialog, edit_id, middle, 11, x, y);
  hands.point_at(test_dialog, edit_id, end, 11, x_end, y_end);
  windows.run_there([&] {
    dialog_record* d = dialog_of(test_dialog);
    const window_handle w = get_dialog_window(test_dialog);
    // The message counts from the dialog's corner, so the dialog's origin is subtracted from the
    // point that hands uses.
    windows.system().send(w, msg_lbutton_double_click, 0, point_lparam(x - d->rect.left, y - d->rect.top));
    windows.system().send(w, msg_lbutton_up, 0, point_lparam(x - d->rect.left, y - d->rect.top));
  });
  windows.run_there([&] {
    const edit_record& e = edit_of(*control_of(test_dialog, edit_id));
    EXPECT_EQ(narrow(selected_text(e.line)), "3.14");
    EXPECT_EQ(e.line.cursor, 7);
  });
  // The new press at position 5 replaces the word selection, and the drag to 11 extends it to "14
  // rad".
  hands.move(x, y);
  hands.button(x, y, true);
  hands.move(x_end, y_end);
  hands.button(x_end, y_end, false);
  windows.run_there([&] {
    const edit_record& e = edit_of(*control_of(test_dialog, edit_id));
    EXPECT_EQ(narrow(selected_text(e.line)), "14 rad");
  });
  // Every press and drag step of the text part gives event 10.
  for (const std::string& line : scripted_log.lines()) {
    EXPECT_EQ(line, "10 1");
  }
  EXPECT_GE(scripted_log.lines().size(), 3u);
}

TEST_F(EditControl, CallsSetAndReadTextAndCursor) {
  open(one_edit, 12, "");
  windows.run_there([] {
    set_current_dialog(dialog_of(test_dialog));
    set_edit_text(u"  spaced", edit_id);
    char16_t raw[12], trimmed[12];
    get_edit_text(raw, 12, edit_id);
    edit_get_text(trimmed, 12, edit_id);
    EXPECT_EQ(until_zero(raw, 12), u"  spaced");
    EXPECT_EQ(until_zero(trimmed, 12), u"spaced");
    // Counted from 1: cursor 3 stands after the two leading spaces, where "ab c" is then inserted.
    // 8 + 4 characters fill the field of 12, so the x after that has no room.
    set_edit_cursor(3, edit_id);
    EXPECT_EQ(edit_get_cursor(edit_id), 3);
    edit_insert_text(u"ab\tc", edit_id);  // control characters become spaces
    get_edit_text(raw, 12, edit_id);
    EXPECT_EQ(until_zero(raw, 12), u"  ab cspaced");
    edit_insert_text(u"x", edit_id);  // refused whole: the field is full
    get_edit_text(raw, 12, edit_id);
    EXPECT_EQ(until_zero(raw, 12), u"  ab cspaced");
    set_current_dialog(nullptr);
  });
  EXPECT_TRUE(scripted_log.lines().empty());  // the calls send no event
}

TEST_F(EditControl, NotEditableStillMovesAndCopies) {
  open(one_edit, 20, "fixed");
  windows.run_there([] {
    set_current_dialog(dialog_of(test_dialog));
    set_editable(0, edit_id);
    set_current_dialog(nullptr);
  });
  // Shift+End selects the text and Ctrl+X copies it without cutting; the letter, Backspace and the
  // paste change nothing.
  type_script(hands, "{S-End}{C-x}x{Backspace}{S-Insert}");
  EXPECT_EQ(state().text, "fixed");
  windows.run_there([] { EXPECT_EQ(read_clipboard_text(), std::optional<std::u16string>(u"fixed")); });
}

// Combo 2 near the bottom of the dialog; a handler that fills its list.
void combo_near_bottom() {
  set_dialog_position(20, 20);
  set_dialog_size(240, 200);
  // The field ends at 150 + 22 = 172 in a dialog 200 high, which leaves 28 units below it for the
  // list.
  create_combo(10, 150, 200, 22, 18, 8, 30, 5, 2);
  const char* names[] = {"first", "second", "third"};
  for (const char* name : names) insert_item(0, name, 2, {});
  set_focus(2);
}

TEST_F(EditControl, ComboNearTheBottomOpensAboveAndTakesAnItem) {
  open(combo_near_bottom, 0, "");
  int32_t top = 0, drop_y = 0;
  windows.run_there([&] {
    const control_record& c = *control_of(test_dialog, 2);
    top = c.y;
    drop_y = combo_of(c).drop_y;
    EXPECT_TRUE(combo_opens_above(c));
  });
  EXPECT_LT(drop_y, top);
  int32_t x, y;
  hands.point_at(test_dialog, 2, 195, 11, x, y);  // the arrow box
  hands.click(x, y);
  windows.run_there([&] { EXPECT_TRUE(combo_of(*control_of(test_dialog, 2)).open); });
  type_script(hands, "{Down}{Enter}");
  windows.run_there([&] { EXPECT_FALSE(combo_of(*control_of(test_dialog, 2)).open); });
  EXPECT_EQ(state(2).text, "second");
  EXPECT_EQ(state(2).cursor, 6);
  // Enter's key takes the item (14, then 10); its character reaches the
  // closed combo's edit (10).
  const std::vector<std::string> lines = scripted_log.lines();
  // Fewer than three lines would put end() - 3 before the start of the vector, so this check has
  // to stop the test first.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"14 2 2", "10 2", "10 2"}));
}

}  // namespace
}  // namespace tavrin
