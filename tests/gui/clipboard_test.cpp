/*
 * Checks that text passes between the toolkit and its host in both directions, as raw bytes and
 * through an edit control. The fixture runs the windows on a thread of their own, so clipboard
 * calls of the toolkit go through run_there, while the test thread sets and reads the host's side
 * and types the keys.
 */
#include "gui/clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/dialog_setters.h"
#include "gui/edit_control.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/key_script.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 54;

// Writes the low byte of a unit first, so U+20AC becomes AC 20. No closing zero is added.
std::vector<uint8_t> bytes_of(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

class Clipboard : public ::testing::Test {
 public:
  dialog_thread windows;
  user_input hands{windows};
};

TEST_F(Clipboard, TextRoundTripsThroughTheHostAsUtf8) {
  windows.run_there([] {
    const std::vector<uint8_t> text = bytes_of(u"h\u00e9llo \u20ac");
    ASSERT_EQ(copy_to_clipboard(text.data(), text.size(), clipboard_format_unicode_text), 0);
    EXPECT_EQ(read_clipboard_text(), std::optional<std::u16string>(u"h\u00e9llo \u20ac"));
    const auto latin = read_clipboard(clipboard_format_text);
    ASSERT_TRUE(latin);
    // The accented letter fits one byte, E9, and the euro sign turns into a question mark. Seven
    // characters and the closing zero make 8 bytes; the explicit length keeps that zero in the
    // comparison.
    EXPECT_EQ(std::string(latin->begin(), latin->end()), std::string("h\xe9llo ?\0", 8));
  });
  std::string host_text;
  ASSERT_TRUE(windows.host().clipboard_text(host_text));
  EXPECT_EQ(host_text, "h\xc3\xa9llo \xe2\x82\xac");
}

TEST_F(Clipboard, EmptyTextIsOneZeroUnitAndAZeroUnitEndsTheText) {
  windows.run_there([] {
    ASSERT_EQ(copy_to_clipboard(nullptr, 0, clipboard_format_unicode_text), 0);
    EXPECT_EQ(read_clipboard(clipboard_format_unicode_text), std::optional<std::vector<uint8_t>>({0, 0}));
    // The length 5 is needed to get past the zero in the literal; without it the string would end
    // at "ab" and the cut would go untested.
    const std::vector<uint8_t> cut = bytes_of(std::u16string(u"ab\0cd", 5));
    ASSERT_EQ(copy_to_clipboard(cut.data(), cut.size(), clipboard_format_unicode_text), 0);
    EXPECT_EQ(read_clipboard_text(), std::optional<std::u16string>(u"ab"));
    EXPECT_EQ(copy_to_clipboard(cut.data(), cut.size(), 2), -1);  // not a text format
  });
}

TEST_F(Clipboard, BusyClipboardRefusesAndChangesNothing) {
  windows.host().set_clipboard_text("before");
  windows.host().set_clipboard_busy(true);
  windows.run_there([] {
    const std::vector<uint8_t> text = bytes_of(u"after");
    EXPECT_EQ(copy_to_clipboard(text.data(), text.size(), clipboard_format_unicode_text), -1);
    EXPECT_FALSE(read_clipboard_text());
  });
  scripted_build = [] {
    set_dialog_size(200, 80);
    create_edit(10, 10, 150, 22, 20, 1);
    set_focus(1);
  };
  open_dialog(test_dialog, scripted_handler);
  type_script(hands, "ab{C-v}");  // paste does nothing
  windows.host().set_clipboard_busy(false);
  std::string host_text;
  ASSERT_TRUE(windows.host().clipboard_text(host_text));
  EXPECT_EQ(host_text, "before");
  // The edit still holds the typed "ab" from the refused paste, so this one must give "ab"
  // followed by "before".
  type_script(hands, "{C-v}");
  windows.run_there([] {
    EXPECT_EQ(used_text(edit_of(*control_of(test_dialog, 1)).line), u"abbefore");
  });
  close_dialog(test_dialog);
  scripted_build = nullptr;
}

}  // namespace
}  // namespace tavrin
