/*
 * Tests the multi-line editbox: loading and reading text, editing by key scripts, undo, the
 * clipboard and the events it sends. open stores the shape in a global that the layout reads, and
 * there runs work on the window thread with the dialog current. keys turns a script into key codes
 * through script_key and sends them straight to the editbox, while "{Click:l:c}" and "{ReadOnly}"
 * call the mouse and setter functions. Results are mostly compared as lines joined by '|' and as
 * "line:column". Besides the fixed scripts, random input checks rules that must hold after each
 * step.
 */
#include "gui/editbox.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gui/clipboard.h"
#include "gui/dialog_setters.h"
#include "gui/editbox_editing.h"
#include "gui/editbox_keys.h"
#include "gui/editbox_lines.h"
#include "gui/editbox_mouse.h"
#include "gui/editbox_undo.h"
#include "gui/editbox_view.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "winsys/key_code.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 60;
constexpr int32_t box_id = 1;

struct box_shape {
  int32_t line_length = 40;
  int32_t max_lines = 100;
  int32_t height = 150;  // dialog units
};
// Read by one_editbox while the dialog is built, so open fills it before opening; TearDown puts
// the defaults back.
box_shape shape;

void one_editbox() {
  set_dialog_position(20, 20);
  set_dialog_size(300, shape.height + 40);
  create_editbox(10, 10, 260, shape.height, shape.line_length, shape.max_lines, box_id);
  set_focus(box_id);
}

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The lines joined by '|'.
std::string lines_of(const text_model& text) {
  std::string out;
  // Lines count from 1, and an empty one between others shows as two bars side by side: "a||b".
  for (int32_t n = 1; n <= text.line_count; ++n) {
    if (n > 1) out += "|";
    out += narrow(line_text(text, n));
  }
  return out;
}

std::string cursor_of(const text_model& text) {
  // Lines count from 1 and columns from 0, so "2:0" is the start of the second line.
  return std::to_string(text.current_line) + ":" + std::to_string(text.cursor_column);
}

// One key of a script: plain characters, or "{Name}" with "S-", "C-" or
// "A-" in front; "{C-v}" is the control character of the letter.
uint32_t script_key(const std::string& token) {
  if (token.size() == 1) return uint32_t(uint8_t(token[0]));
  std::string name = token;
  uint32_t bits = 0;
  // Takes prefixes off in any order and gathers their bits: "S-C-Left" becomes 0x25 with the
  // Shift, Ctrl and key bits.
  for (;;) {
    if (name.rfind("S-", 0) == 0) {
      bits |= key_bit_shift;
    } else if (name.rfind("C-", 0) == 0) {
      bits |= key_bit_ctrl;
    } else if (name.rfind("A-", 0) == 0) {
      bits |= key_bit_alt;
    } else {
      break;
    }
    name = name.substr(2);
  }
  if (name == "Backspace") return 8;
  // Control characters number the lowercase letters from 1, so "C-v" gives 'v' - 'a' + 1 = 22. The
  // bits are dropped here, while "A-X" goes on to the table and keeps its Alt bit.
  if (name.size() == 1 && (bits & key_bit_ctrl)) return uint32_t(name[0] - 'a' + 1);
  static const struct {
    const char* name;
    uint32_t vk;
  } keys[] = {{"Tab", 0x09},  {"Enter", 0x0D}, {"PgUp", 0x21},   {"PgDn", 0x22},   {"End", 0x23},
              {"Home", 0x24}, {"Left", 0x25},  {"Up", 0x26},     {"Right", 0x27},  {"Down", 0x28},
              {"Insert", 0x2D}, {"Delete", 0x2E}, {"X", 0x58}};
  for (const auto& k : keys)
    if (name == k.name) return key_bit_key + k.vk + bits;
  ADD_FAILURE() << "unknown key " << token;
  return 0;
}

class Editbox : public ::testing::Test {
 public:
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
    scripted_react = nullptr;
    shape = {};
  }
  void open(box_shape s) {
    shape = s;
    scripted_build = one_editbox;
    open_dialog(test_dialog, scripted_handler);
    windows.run_there([] {});
    scripted_log.clear();
  }
  // Runs `work` on the window thread with the test dialog current.
  template <class Work>
  void there(Work work) {
    windows.run_there([&] {
      set_current_dialog(dialog_of(test_dialog));
      work(editbox_of(*control_of(test_dialog, box_id)));
      set_current_dialog(nullptr);
    });
  }
  // Sends the keys of a script; "{Click:l:c}" presses the mouse on cell c
  // of line l, "{ReadOnly}" makes the editbox read-only.
  void keys(const std::string& script) {
    there([&](editbox_record& box) {
      control_record& control = *control_of(test_dialog, box_id);
      for (size_t i = 0; i < script.size(); ++i) {
        std::string token(1, script[i]);
        if (script[i] == '{') {
          // A '{' in a script needs its '}'. Moving i to the closing brace lets the loop step on
          // to the character after it.
          const size_t end = script.find('}', i);
          token = script.substr(i + 1, end - i - 1);
          i = end;
        }
        if (token == "ReadOnly") {
          set_editable(0, box_id);
        } else if (token.rfind("Click:", 0) == 0) {
          int line = 0, column = 0;
          sscanf(token.c_str(), "Click:%d:%d", &line, &column);
          const int32_t x = (column - box.first_column) * box.cell_width;
          const int32_t y = (line - box.first_line) * editbox_font_height(control);
          editbox_mouse(*dialog_of(test_dialog), control, x, y, editbox_press::left);
        } else {
          editbox_send_key(script_key(token), box_id);
        }
      }
    });
  }
  dialog_thread windows;
  user_input hands{windows};
};

std::string exactly(const std::string& text) {
  std::string pattern;
  for (char ch : text) {
    // EXPECT_DEATH takes a regular expression, so characters with a meaning there get a backslash
    // and match as themselves.
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
    pattern += ch;
  }
  return "fatal error: " + pattern;
}

void run_in_dialog(void (*build)()) {
  // Has a window thread of its own, because this runs in the death test's child process and
  // without the fixture.
  dialog_thread windows;
  scripted_build = build;
  open_dialog(test_dialog, scripted_handler);
  close_dialog(test_dialog);
  scripted_build = nullptr;
}

TEST(EditboxDeath, CreationAndLookupMisusesStop) {
  // In this style the child starts the program again and runs the test from its beginning, instead
  // of going on from a fork in which other threads would be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct fatal_case {
    void (*build)();
    const char* message;
  };
  const fatal_case cases[] = {
      {[] { create_editbox(0, 0, 100, 60, 0, 10, 1); }, "max_line_length must be >= 1"},
      {[] { create_editbox(0, 0, 100, 60, 10, 0, 1); }, "max_text_lines must be >= 1"},
      {[] {
         set_dialog_size(200, 100);
         // Control 1 exists but is a text, so the lookup fails on the kind of control and not on
         // the id.
         create_text(0, 0, 50, 16, 1);
         editbox_line_count(1);
       },
       "control id 1 must denote an editbox"},
  };
  for (const fatal_case& c : cases) EXPECT_DEATH(run_in_dialog(c.build), exactly(c.message)) << c.message;
}

TEST_F(Editbox, LoadingSplitsLinesAndReadingJoinsThemWithCrLf) {
  struct load_case {
    const char* name;
    int32_t line_length;
    std::u16string text;
    const char* lines;
    std::u16string read_back;
  };
  const load_case cases[] = {
      {"a line feed ends a line", 40, u"a\nb", "a|b", u"a\r\nb"},
      {"CR LF ends a line, the second empty", 40, u"a\r\n", "a|", u"a\r\n"},
      {"a tab ends a line", 40, u"a\tb", "a|b", u"a\r\nb"},
      {"two line feeds give an empty line", 40, u"a\n\nb", "a||b", u"a\r\n\r\nb"},
      {"a control character after a line feed", 40, u"a\n\x01z", "a||z", u"a\r\n\r\nz"},
      {"trailing spaces are trimmed", 40, u"ab  \ncd ", "ab|cd", u"ab\r\ncd"},
      {"a long line continues on the next", 4, u"abcdefghij", "abcd|efgh|ij", u"abcd\r\nefgh\r\nij"},
      {"an empty text is one empty line", 40, u"", "", u""},
  };
  for (const load_case& c : cases) {
    // The limit of 2 lines is below what some cases load: ten characters at length 4 make the
    // three lines "abcd", "efgh" and "ij". Loading is expected to go past max_lines.
    open({c.line_length, 2, 150});
    there([&](editbox_record& box) {
      set_editbox_text(c.text, box_id);
      EXPECT_EQ(lines_of(box.text), c.lines) << c.name;
      // Asked before the text is read, since get_editbox_text clears the modified mark.
      EXPECT_FALSE(is_editbox_modified(box_id)) << c.name;
      EXPECT_EQ(get_editbox_text(box_id), c.read_back) << c.name;
    });
    close_dialog(test_dialog);
  }
}

TEST_F(Editbox, FreshEditboxReadsEmptyAndTypingMarksItModified) {
  open({});
  there([&](editbox_record&) {
    EXPECT_EQ(get_editbox_text(box_id), u"");
    EXPECT_EQ(editbox_line_count(box_id), 1);
  });
  keys("a{Enter}b");
  there([&](editbox_record&) {
    EXPECT_TRUE(is_editbox_modified(box_id));
    EXPECT_EQ(get_editbox_text(box_id), u"a\r\nb");
    EXPECT_FALSE(is_editbox_modified(box_id));
    EXPECT_EQ(editbox_line_count(box_id), 2);
  });
}

TEST_F(Editbox, KeyScriptsGiveLinesAndCursor) {
  struct edit_case {
    const char* name;
    // Small lengths test what no longer fits. At 10, pasting "XYZ" at column 4 of "abcdefgh" would
    // need 11 characters, so "efgh" moves down and 4 + 3 = 7 stay. "UVWXYZab" would need 4 + 8 =
    // 12 even so and gets a line of its own.
    box_shape shape;
    std::u16string text;
    // The cursor may start past the end: column 21 on "abcde" is 20 counted from 0. Deleting from
    // there to column 3 of "fghijk" pads with 15 spaces, so that "ijk" starts at column 20.
    int32_t column, line;  // where the cursor starts (column 1-based)
    // 1 inserts and 0 overwrites. In overwrite mode Enter and Tab move the cursor without changing
    // the text, and Backspace at column 0 does not join lines.
    uint8_t insert_mode;
    // Left empty, the clipboard keeps what an earlier case put there; the cases that paste fill it
    // here or copy first.
    std::u16string clipboard;
    // 65 letters pass through 65 states and 64 are kept, the oldest reached after the second
    // letter, so undo stops at "ab".
    const char* script;
    // Joining needs room as well: at length 6, deleting from column 4 of "abcdef" to column 1 of
    // "ghijkl" leaves 4 + 5 = 9 characters, which stay on two lines.
    const char* lines;
    // Can lie past the end of the line: Tab below "ab  cd" takes the cursor of "xy" from 2 to 4,
    // and the spaces in between do not show in the expected lines.
    const char* cursor;
  };
  const edit_case cases[] = {
      {"Enter in an indented line keeps the indentation", {}, u"  abcdef", 6, 1, 1, u"", "{Enter}", "  abc|  def",
       "2:2"},
      {"Enter on an empty line indents like the line above", {}, u"    x\n", 1, 2, 1, u"", "{Enter}", "    x||",
       "3:4"},
      {"Backspace at column 0 in overwrite mode does nothing", {}, u"ab\ncd", 1, 2, 0, u"", "{Backspace}", "ab|cd",
       "2:0"},
      {"Backspace at column 0 joins with the line above", {}, u"ab\ncd", 1, 2, 1, u"", "{Backspace}", "abcd", "1:2"},
      {"Backspace does not join when the result would not fit", {4, 100, 150}, u"abc\ncd", 1, 2, 1, u"",
       "{Backspace}", "abc|cd", "2:0"},
      {"Delete at the end joins the next line", {}, u"ab\ncd", 3, 1, 1, u"", "{Delete}", "abcd", "1:2"},
      {"Enter at the line limit does nothing", {40, 3, 150}, u"a\nb\nc", 2, 1, 1, u"", "{Enter}", "a|b|c", "1:1"},
      {"a two-line paste at the line limit does nothing", {40, 3, 150}, u"a\nb\nc", 2, 1, 1, u"x\r\ny", "{C-v}",
       "a|b|c", "1:1"},
      {"a paste that only fits from the cursor moves the rest down", {10, 100, 150}, u"abcdefgh", 5, 1, 1, u"XYZ",
       "{C-v}", "abcdXYZ|efgh", "1:7"},
      {"a paste that fits nowhere makes two new lines", {10, 100, 150}, u"abcdefgh", 5, 1, 1, u"UVWXYZab", "{C-v}",
       "abcd|UVWXYZab|efgh", "2:8"},
      {"a paste ending in CR LF puts the rest on the next line", {}, u"abcdef", 4, 1, 1, u"XY\r\n", "{C-v}",
       "abcXY|def", "2:0"},
      {"a paste of three lines in the middle", {}, u"abcdef", 4, 1, 1, u"1\r\n2\r\n3", "{C-v}", "abc1|2|3def",
       "3:1"},
      {"a selection from past a line's end joins with spaces", {}, u"abcde\nfghijk", 21, 1, 1, u"",
       "{S-Down}{S-Home}{S-Right}{S-Right}{S-Right}{Delete}", "abcde               ijk", "1:20"},
      {"a selection over three lines typed over", {}, u"one\ntwo\nthree", 2, 1, 1, u"", "{S-Down}{S-Down}X",
       "oXhree", "1:2"},
      {"Delete with a selection in a read-only editbox only moves the cursor", {}, u"abc\ndef", 2, 1, 1, u"",
       "{S-Down}{ReadOnly}{Delete}", "abc|def", "1:1"},
      {"65 changing keys keep 64 states", {80, 100, 150}, u"", 1, 1, 1, u"",
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm"
       "{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}"
       "{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}"
       "{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}"
       "{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}{C-z}",
       "ab", "1:2"},
      {"cursor moves add no undo step", {}, u"", 1, 1, 1, u"", "abc{Left}{Down}{Left}{C-z}", "ab", "1:2"},
      {"redo after undo", {}, u"", 1, 1, 1, u"", "ab{Enter}c{C-z}{C-z}{C-y}", "ab|", "2:0"},
      {"Tab after a press does nothing until a move drops the selection", {}, u"    x\n", 1, 1, 1, u"",
       "{Click:2:0}{Tab}{Right}{Left}{Tab}", "    x|", "2:4"},
      {"Tab types spaces up to the next word of the line above", {}, u"ab  cd\nxy", 3, 2, 1, u"", "{Tab}",
       "ab  cd|xy", "2:4"},
      {"Shift+Tab removes spaces back to the word above", {}, u"ab  cd\n    xy", 5, 2, 1, u"", "{S-Tab}",
       "ab  cd|xy", "2:0"},
      {"Tab with a selection indents every selected line", {}, u"a\nb\nc", 1, 1, 1, u"", "{S-Down}{S-Right}{Tab}",
       " a| b|c", "2:1"},
      {"Ctrl+T at the end joins", {}, u"ab\n\ncd", 3, 1, 1, u"", "{C-t}", "ab|cd", "1:2"},
      {"Ctrl+Left goes back to a word on an earlier line", {}, u"one two\n\n  ", 3, 3, 1, u"", "{C-Left}",
       "one two||", "1:4"},
      {"Ctrl+Right goes on to a later line", {}, u"one\n\nab cd", 2, 1, 1, u"", "{C-Right}", "one||ab cd", "3:3"},
      {"select all, cut and paste back", {}, u"ab\ncd", 1, 1, 1, u"", "{C-a}{C-x}{C-v}", "ab|cd", "2:0"},
      {"Ctrl+End goes to column 0 of the last line", {}, u"ab\ncd\nef", 3, 1, 1, u"", "{C-End}", "ab|cd|ef", "3:0"},
      {"Ctrl+Home goes to column 0 of the first line", {}, u"ab\ncd", 2, 2, 1, u"", "{C-Home}", "ab|cd", "1:0"},
      {"Home, End, Up and Down keep the column", {}, u"abcdef\nxy\nlonger line", 4, 1, 1, u"",
       "{End}{Down}{Down}{Home}{Right}{Up}", "abcdef|xy|longer line", "2:1"},
      {"Page Up and Page Down move a page, limited to the text", {}, u"1\n2\n3\n4\n5", 1, 3, 1, u"", "{PgDn}",
       "1|2|3|4|5", "5:0"},
      {"Page Up to the first line", {}, u"1\n2\n3\n4\n5", 1, 4, 1, u"", "{PgUp}", "1|2|3|4|5", "1:0"},
      {"Insert toggles overwrite mode", {}, u"abc", 1, 1, 1, u"", "{Insert}XY", "XYc", "1:2"},
      {"Shift+Insert pastes", {}, u"abc", 2, 1, 1, u"12", "{S-Insert}", "a12bc", "1:3"},
      {"Ctrl+C copies and Ctrl+V pastes a selection", {}, u"one two", 1, 1, 1, u"", "{S-C-Right}{C-c}{End} {C-v}",
       "one two one", "1:11"},
      {"Shift+Ctrl+Left across lines selects back to a word start", {}, u"ab cd\n  ", 3, 2, 1, u"",
       "{S-C-Left}{Delete}", "ab", "1:3"},
      {"a join that would not fit does nothing", {6, 100, 150}, u"abcd\nefgh", 5, 1, 1, u"", "{Delete}",
       "abcd|efgh", "1:4"},
      {"a deleted selection whose remains do not fit stays on two lines", {6, 100, 150}, u"abcdef\nghijkl", 5, 1, 1,
       u"", "{S-Down}{S-Home}{S-Right}{Delete}", "abcd|hijkl", "1:4"},
      {"Enter in overwrite mode moves down to the indentation column", {}, u"  ab\ncd", 4, 1, 0, u"",
       "{Enter}", "  ab|cd", "2:2"},
      {"Tab in overwrite mode only moves", {}, u"ab  cd\nxyz", 1, 2, 0, u"", "{Tab}", "ab  cd|xyz", "2:4"},
      {"Shift+Tab past the end of the line above goes to its end", {}, u"ab\n", 6, 2, 1, u"", "{S-Tab}", "ab|",
       "2:2"},
      {"Shift+Tab does not remove text", {}, u"ab  cd\n  xy", 5, 2, 1, u"", "{S-Tab}", "ab  cd|  xy", "2:4"},
      {"Shift+Tab with a selection removes one leading space", {}, u" a\n b\nc", 1, 1, 1, u"",
       "{S-Down}{S-Down}{S-Right}{S-Tab}", "a|b|c", "3:1"},
      {"a read-only editbox ignores typing and Enter", {}, u"ab", 2, 1, 1, u"", "{ReadOnly}x{Enter}{Backspace}",
       "ab", "1:1"},
  };
  for (const edit_case& c : cases) {
    open(c.shape);
    there([&](editbox_record& box) {
      set_editbox_text(c.text, box_id);
      box.text.insert_mode = c.insert_mode;
      // Comes after the text, because the cursor's line is limited to the lines there are.
      set_editbox_cursor(c.column, c.line, 1, box_id);
      if (!c.clipboard.empty()) copy_text_to_clipboard(c.clipboard);
    });
    keys(c.script);
    there([&](editbox_record& box) {
      EXPECT_EQ(lines_of(box.text), c.lines) << c.name;
      EXPECT_EQ(cursor_of(box.text), c.cursor) << c.name;
    });
    close_dialog(test_dialog);
  }
}

TEST_F(Editbox, ReadOnlyDeleteKeepsTheSelection) {
  open({});
  there([&](editbox_record&) {
    set_editbox_text(u"abc\ndef", box_id);
    set_editbox_cursor(2, 1, 1, box_id);
  });
  keys("{S-Down}{ReadOnly}{Delete}{S-Delete}");
  there([&](editbox_record& box) {
    EXPECT_EQ(box.selecting, 1);
    EXPECT_EQ(box.text.selection_start, (text_position{1, 1}));
    EXPECT_EQ(box.text.selection_end, (text_position{2, 1}));
    // Shift+Delete (cut) in a read-only editbox only copies.
    EXPECT_EQ(read_clipboard_text().value_or(u""), u"bc\r\nd");
    EXPECT_EQ(lines_of(box.text), "abc|def");
  });
}

TEST_F(Editbox, CopiedSelectionsJoinLinesWithCrLfAndPadPastTheEnd) {
  struct copy_case {
    // Columns count from 0 and may lie past the text: {1, 1} to {1, 4} in "ab" gives b and two
    // spaces, and {2, 0} to {3, 6} gives the empty line, "ef" and four spaces.
    text_position start, end;
    std::u16string copied;
  };
  const copy_case cases[] = {
      {{1, 1}, {1, 4}, u"b  "},
      {{1, 1}, {3, 2}, u"b\r\n\r\nef"},
      {{1, 5}, {2, 0}, u"\r\n"},
      {{2, 0}, {3, 6}, u"\r\nef    "},
  };
  open({});
  for (const copy_case& c : cases) {
    there([&](editbox_record& box) {
      set_editbox_text(u"ab\n\nef", box_id);
      box.selecting = 1;
      // update_selection works out the selection from the anchor and the cursor, so both have to
      // be in place before it.
      box.anchor = c.start;
      move_cursor_to(box.text, c.end);
      update_selection(box);
      // A marker, so that a copy that did nothing is not hidden by the text of the case before.
      copy_text_to_clipboard(u"-");
      editbox_send_key(3, box_id);  // Ctrl+C
      EXPECT_EQ(read_clipboard_text().value_or(u""), c.copied);
    });
  }
}

TEST_F(Editbox, KeysSendEventElevenWithTheirCode) {
  open({});
  keys("a{A-X}{Enter}{C-z}");
  // a is 97 and Ctrl+Z is 26. Alt+X is missing from the list because it sends no event.
  const std::vector<std::string> expected = {"11 1 97", "11 1 " + std::to_string(key_bit_key + 0x0D),
                                             "11 1 26"};
  EXPECT_EQ(scripted_log.lines(), expected);
}

// Random keys and presses on a small editbox keep the text well formed:
// lines within the line length and without trailing spaces, the cursor in
// the text, and the text read out loads back to the same lines.
TEST_F(Editbox, RandomKeysKeepTheTextWellFormed) {
  // Some tokens appear more than once, which makes typing, Enter and paste more frequent.
  const char* const tokens[] = {"a",       "b",      " ",       "Enter",   "Backspace", "Delete",  "Tab",
                                "S-Tab",   "Left",   "Right",   "Up",      "Down",      "S-Left",  "S-Right",
                                "S-Up",    "S-Down", "C-Left",  "C-Right", "S-C-Left",  "Home",    "End",
                                "S-End",   "PgUp",   "PgDn",    "C-Home",  "C-End",     "C-a",     "C-c",
                                "C-x",     "C-v",    "C-z",     "C-y",     "C-t",       "Insert",  "S-Delete",
                                "S-Insert", "A-X",    "a",       "Enter",   "C-v",       "Enter",   "x"};
  // The fixed seed gives the same sequence on each run, and taking remainders instead of a library
  // distribution keeps it the same across standard libraries, so a step number can be reproduced.
  std::mt19937 rng(5);
  for (const bool loaded : {false, true}) {
    // Eight columns and twelve lines are small enough for random input to run into both limits.
    open({8, 12, 150});
    there([&](editbox_record& box) {
      if (loaded) set_editbox_text(u"one two\nthree\n  four five six\n\tseven", box_id);
      control_record& control = *control_of(test_dialog, box_id);
      for (int step = 0; step < 3000; ++step) {
        // The two numbers past the table stand for the mouse: the first is a press, the second a
        // drag.
        const uint32_t pick = uint32_t(rng() % (std::size(tokens) + 2));
        if (pick >= std::size(tokens)) {
          // x runs from -10 to 109 and y from -10 to 89, so some points lie left of the editbox or
          // above it.
          const int32_t x = int32_t(rng() % 120) - 10, y = int32_t(rng() % 100) - 10;
          editbox_mouse(*dialog_of(test_dialog), control, x, y,
                        pick == std::size(tokens) ? editbox_press::left : editbox_press::drag);
        } else {
          editbox_send_key(script_key(tokens[pick]), box_id);
        }
        const text_model& text = box.text;
        // A failed ASSERT leaves this lambda, not the test, so the dialog is still closed below.
        ASSERT_GE(text.line_count, 1);
        ASSERT_LE(text.line_count, text.max_text_lines);
        // The stored lines may be one fewer than line_count, but then the cursor must be on the
        // last line.
        ASSERT_TRUE(text.lines.count() == text.line_count ||
                    (text.lines.count() == text.line_count - 1 && text.current_line == text.line_count));
        ASSERT_GE(text.current_line, 1);
        ASSERT_LE(text.current_line, text.line_count);
        ASSERT_GE(text.cursor_column, 0);
        ASSERT_LE(text.cursor_column, text.max_line_length());
        for (int32_t n = 1; n <= text.line_count; ++n) {
          const std::u16string_view line = line_text(text, n);
          ASSERT_LE(int32_t(line.size()), text.max_line_length()) << step;
          // The cursor's line is left out because it may still end in spaces that were just typed.
          if (n != text.current_line) {
            ASSERT_TRUE(line.empty() || line.back() != u' ') << step;
          }
        }
      }
      const std::string before = lines_of(box.text);
      const std::u16string read = get_editbox_text(box_id);
      set_editbox_text(read, box_id);
      EXPECT_EQ(lines_of(box.text), before);
    });
    close_dialog(test_dialog);
  }
}

TEST_F(Editbox, HistoryOfALongTextSharesItsLines) {
  open({80, 200000, 150});
  std::u16string text;
  for (int i = 0; i < 20000; ++i) text += u"line number " + widen(std::to_string(i)) + u" of the text\n";
  there([&](editbox_record& box) {
    set_editbox_text(text, box_id);
    for (int i = 0; i < 70; ++i) editbox_send_key(i % 2 ? key_bit_key + 0x0D : u'x', box_id);
    EXPECT_EQ(box.snapshots.size(), size_t(editbox_undo_limit));
    // A full copy for each of 64 states would take about 64 times the text; staying under four
    // times its size needs states that share their unchanged lines.
    EXPECT_LT(editbox_history_bytes(box), 4 * text.size() * sizeof(char16_t));
    for (int i = 0; i < 63; ++i) editbox_send_key(26, box_id);
    // 63 steps back from state 70 is state 7. Its keys were x, Enter, x, Enter, x, Enter, x, so
    // three lines came on top of 20001, which are the 20000 loaded lines and the empty one after
    // the last line feed.
    EXPECT_EQ(box.text.line_count, 20001 + 3);  // the state after the seventh key
  });
}

}  // namespace
}  // namespace tavrin
