// Script menus: the menu texts and the popup menus they give, the sizes of
// the channel-2 job that are kept, and the choice sent back for the key of
// the menu shown.
#include "ui/script_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "client/core/main_window.h"
#include "foundation/bytes.h"
#include "gui/dialogs.h"
#include "gui/popup_menu.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/dialog_thread.h"
#include "transport/job_types.h"
#include "ui/script_menu_text.h"

namespace tavrin {
namespace {

// "label=value" per entry, a sub-menu as "label{...}", entries joined by
// "|"; an entry that is not enabled, has a flag or another callback, or a
// command whose low half is not 1 (0 for a sub-menu) is marked "?".
std::string menu_of(const menu_items& items) {
  std::string out;
  for (const menu_item& item : items) {
    if (!out.empty()) out += "|";
    // Units outside ASCII become a tilde, which keeps the expected texts plain.
    for (char16_t unit : item.text) out.push_back(unit < 0x80 ? char(unit) : '~');
    const bool plain = item.enabled == 1 && item.checked == 0 && item.callback == send_menu_selection;
    if (item.submenu) {
      out += (plain && item.command == 0 ? "{" : "?{") + menu_of(*item.submenu) + "}";
    } else {
      // The chosen value is the upper 32 bits of the command, read as signed: an upper half of
      // 0xFFFFFFFF prints as -1. Shifting the unsigned form avoids dragging the sign along.
      out +=
          (plain && uint32_t(item.command) == 1 ? "=" : "?=") + std::to_string(int32_t(uint64_t(item.command) >> 32));
    }
  }
  return out;
}

// Builds numbered entries without blanks: entries(3) gives "E1:1,E2:2,E3:3".
std::u16string entries(int count) {
  std::u16string text;
  for (int i = 1; i <= count; ++i) {
    const std::string entry = (i > 1 ? "," : "") + ("E" + std::to_string(i)) + ":" + std::to_string(i);
    text.append(entry.begin(), entry.end());
  }
  return text;
}

TEST(ScriptMenuText, TextsGiveTheirMenus) {
  struct row {
    std::u16string text;
    std::string menu;
    bool error;
  };
  // A level holds at most twenty entries, so the text with 25 must give these twenty and no error.
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? "|E" : "E") + std::to_string(i) + "=" + std::to_string(i);
  // A row with an error still keeps the entries completed before it. Text after a complete value
  // that is not a comma ends the menu quietly, as in "A:1 B:2" or after the 0 of "0X10", where the
  // capital X starts no hex number. "1A" gives 20 because the letter counts as 10 in a decimal
  // number: 1 * 10 + 10. 2147483648 is accepted and wraps to the lowest value, while one more is
  // an error. Three levels of menus are allowed and a fourth is not. Blanks before a label are
  // kept.
  const row rows[] = {
      {u"Yes:1,No:0", "Yes=1|No=0", false},
      {u"Colour:[Red:0xFF, Green:0x100],Off:-1", "Colour >{Red=255| Green=256}|Off=-1", false},
      {u"A:1 B:2", "A=1", false},
      {u"A:1,B", "A=1", true},
      {u":1,B:2", "", true},
      {u"A:[B:[C:[D:1]]]", "A >{B >{}}", true},
      {u"A:[B:[C:1]],D:2", "A >{B >{C=1}}|D=2", false},
      {u"A:2147483648", "A=-2147483648", false},
      {u"A:-2147483648", "A=-2147483648", false},
      {u"A:1,B:2147483649,C:3", "A=1", true},
      {entries(25), twenty, false},
      {u"A:0X10,B:1", "A=0", false},
      {u"A:1A", "A=20", false},
      {u"A:0xffffffff", "", true},
      {u"A:0x7fffFFFF", "A=2147483647", false},
      {u"A:-", "", true},
      {u"A:", "", true},
      {u"A:0x", "", true},
      {u"  A b :  7  ,  B:8", "  A b =7|  B=8", false},
      {u"A,B:1", "A,B=1", false},
      {u"A:[B:1", "A >{B=1}", true},
      {u"A:[B:-],C:1", "A >{}", true},
      {std::u16string(u"A:1,B:2", 7).insert(4, 1, u'\0'), "A=1", true},
      {std::u16string(u"A:1\0,B:2", 8), "A=1", false},
      {std::u16string(100, u'x') + u":5", std::string(menu_label_limit, 'x') + "=5", false},
      {u"", "", true},
  };
  for (const row& r : rows) {
    bool error = false;
    size_t position = 0;
    const menu_items items = parse_script_menu(error, position, r.text, 1, send_menu_selection);
    std::string text;
    for (char16_t unit : r.text) text.push_back(unit < 0x80 ? char(unit) : '~');
    EXPECT_EQ(menu_of(items), r.menu) << text;
    EXPECT_EQ(error, r.error) << text;
    // The parser reports where it stopped, and that place may be the end of the text but not
    // beyond it, whatever the input.
    EXPECT_LE(position, r.text.size()) << text;
  }
}

TEST(ScriptMenuText, TheTwentiethEntryEndsTheLevelAfterItsComma) {
  bool error = false;
  size_t position = 0;
  const std::u16string text = entries(21);
  EXPECT_EQ(parse_script_menu(error, position, text, 1, send_menu_selection).size(), 20u);
  EXPECT_FALSE(error);
  // The comma after the twentieth entry has been consumed, so the position rests on the first
  // character of the entry left out.
  EXPECT_EQ(text.substr(position), u"E21:21");
}

// Builds a job as a 4-byte type, an 8-byte key at offset 4 and the text as little-endian 16-bit
// units after the head. A nonzero size then cuts the job or pads it with the letter a, which makes
// lengths possible that no whole text would give.
std::vector<uint8_t> menu_job(uint64_t key, const std::u16string& text, uint32_t size = 0) {
  std::vector<uint8_t> job(script_menu_head + 2 * text.size());
  put_u32le(job.data(), EVENT_TYPE_DISPLAY_MENU);
  put_u64le(job.data() + 4, key);
  for (size_t i = 0; i < text.size(); ++i) put_u16le(job.data() + script_menu_head + 2 * i, text[i]);
  if (size) job.resize(size, 'a');
  return job;
}

std::atomic<int> posted_commands{0};

// The pending and shown menus and the command sink outlive a single test, so they are reset on
// both sides. The sink stands in for the main window and counts only the command that asks for a
// script menu to be shown.
class ScriptMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_script_menus();
    posted_commands = 0;
    set_windowless_command_sink([](uint32_t command) {
      if (command == show_script_menu_command) ++posted_commands;
    });
  }
  void TearDown() override {
    set_windowless_command_sink(nullptr);
    reset_script_menus();
  }
};

TEST_F(ScriptMenu, JobsOfTwelveTo20492BytesAreKept) {
  struct row {
    uint32_t size;
    bool kept;
    size_t units;
  };
  // The head takes 12 bytes, so 11 is too short and 12 gives an empty text that is still kept. At
  // 13 the odd byte is dropped, (13 - 12) / 2 = 0 units. 20492 gives (20492 - 12) / 2 = 10240
  // units, and one byte more refuses the whole job instead of shortening it.
  const row rows[] = {{11, false, 0}, {12, true, 0}, {13, true, 0}, {20492, true, 10240}, {20493, false, 0}};
  for (const row& r : rows) {
    reset_script_menus();
    posted_commands = 0;
    const std::vector<uint8_t> job = menu_job(0x0102030405060708ull, u"", r.size);
    store_pending_script_menu(job.data(), uint32_t(job.size()));
    const pending_script_menu pending = pending_script_menu_now();
    EXPECT_EQ(pending.text.has_value(), r.kept) << r.size;
    EXPECT_EQ(posted_commands.load(), r.kept ? 1 : 0) << r.size;
    // A refused job leaves no text, so the optional must not be read below.
    if (!r.kept) continue;
    EXPECT_EQ(pending.text->size(), r.units) << r.size;
    EXPECT_EQ(pending.script_key, 0x0102030405060708ull) << r.size;
  }
}

TEST_F(ScriptMenu, ANewerMenuReplacesOneNotShownYet) {
  const std::vector<uint8_t> first = menu_job(1, u"A:1"), second = menu_job(2, u"B:2");
  store_pending_script_menu(first.data(), uint32_t(first.size()));
  store_pending_script_menu(second.data(), uint32_t(second.size()));
  const pending_script_menu pending = pending_script_menu_now();
  EXPECT_EQ(pending.script_key, 2u);
  EXPECT_EQ(*pending.text, u"B:2");
  // Both jobs post a command even though only the newer menu is left to show.
  EXPECT_EQ(posted_commands.load(), 2);
}

TEST_F(ScriptMenu, TheShownMenuSendsItsKeyAndTheChosenValue) {
  dialog_thread windows;
  fake_client_io io;
  fake_io_scope scope(io);
  const std::vector<uint8_t> job = menu_job(0x1122334455667788ull, u"Yes:1,No:0,Off:-1");
  store_pending_script_menu(job.data(), uint32_t(job.size()));
  menu_items shown;
  int32_t x = 0, y = 0;
  windows.run_there([&] {
    show_pending_script_menu(50, 60);
    // The queued window messages are handled before the popup level is read. Items and position
    // are copied out on the window thread, so the test thread compares its own copies.
    windows.system().drain();
    if (popup_levels[0].items) shown = *popup_levels[0].items;
    x = popup_levels[0].x;
    y = popup_levels[0].y;
  });
  EXPECT_EQ(menu_of(shown), "Yes=1|No=0|Off=-1");
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 60);
  EXPECT_EQ(shown_menu_key(), 0x1122334455667788ull);
  // Showing the menu uses up the pending one, while its key stays available for the answer.
  EXPECT_FALSE(pending_script_menu_now().text.has_value());
  ASSERT_EQ(shown.size(), 3u);
  // The callbacks are called directly with the command of their own entry, as a choice of "No" and
  // then of "Off" would do.
  shown[1].callback(shown[1].command, 0);
  shown[2].callback(shown[2].command, 0);
  const std::vector<std::vector<uint8_t>> sent = io.jobs_of(REQUEST_TYPE_MENU_SELECTED);
  ASSERT_EQ(sent.size(), 2u);
  // The type takes four bytes, the key eight and the value four, each with its lowest byte first.
  // The key 0x1122334455667788 therefore starts with 0x88, and the last four bytes are the 0 of
  // "No".
  const std::vector<uint8_t> no = {0x52, 0x0B, 0x20, 0x00, 0x88, 0x77, 0x66, 0x55,
                                   0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(get_u32le(no.data()), REQUEST_TYPE_MENU_SELECTED);
  EXPECT_EQ(sent[0], no);
  EXPECT_EQ(get_u32le(sent[1].data() + 12), 0xFFFFFFFFu);
  EXPECT_EQ(io.puts[0].channel, 2);
  // Nothing pending: nothing opens.
  windows.run_there([&] {
    // Clears the menu shown earlier, so that an empty level afterwards proves the second call
    // opened nothing.
    reset_popup_menu(popup_menu_base);
    show_pending_script_menu(5, 5);
    windows.system().drain();
    EXPECT_EQ(popup_levels[0].items, nullptr);
    EXPECT_EQ(get_dialog_window(popup_menu_base), window_handle{});
  });
}

}  // namespace
}  // namespace tavrin
