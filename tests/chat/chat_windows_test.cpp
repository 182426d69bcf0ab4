// The chat menu, the Icons and Style windows and the person menu.
#include "chat/anonymous_names.h"
#include "chat/chat_binding.h"
#include "chat/chat_menu.h"
#include "chat/chat_preferences.h"
#include "chat/chat_render.h"
#include "chat/conversation_window.h"
#include "chat/icons_window.h"
#include "chat/people_window.h"
#include "chat/style_window.h"
#include "chat/toolbar_window.h"
#include "client/core/client_events.h"
#include "client/core/client_stand_ins.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "client/core/preferences.h"
#include "gui/edit_control.h"
#include "gui/gui_hooks.h"
#include "tests/chat/chat_fixture.h"
#include "platform/file.h"
#include "tests/ui/ui_fixture.h"
#include "ui/place_permissions.h"
#include "ui/webcam_controls.h"

namespace tavrin {
namespace {

const std::filesystem::path window_goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/chat/goldens";

std::vector<std::u16string> texts_of(const menu_items& items) {
  std::vector<std::u16string> texts;
  for (const menu_item& item : items) texts.push_back(item.text);
  return texts;
}

// Fixture for tests that open real dialogs and press on them. The clock stands at 14:07 with tick
// 1000, so drawn times and ages do not depend on the run. The dialogs are taken down before the
// facts they ask are stopped. The chat size lives outside the fixture, so TearDown puts it back to
// 6 for the next test.
struct ChatWindows : WindowFolder {
  fake_chat_client facts;

  void SetUp() override {
    WindowFolder::SetUp();
    facts.start();
    load_emoticon_sheet();
    build_emoticon_order();
    set_conversation_clock([] { return chat_clock{14, 7, 1000}; });
  }
  void TearDown() override {
    WindowFolder::TearDown();
    facts.stop();
    set_conversation_clock({});
    set_conversation_chat_size(6);
  }
  // The size and the chat size are written before open_dialog because the window takes them from
  // the preferences when it opens.
  void open_conversation() {
    put_u32le(&preferences[preference::conversation_width], 300);
    put_u32le(&preferences[preference::conversation_height], 200);
    put_u32le(&preferences[chat_preference::chat_size], 4);
    open_dialog(1000, chat_window_handler_for(1000));
  }
  std::u16string edit_text() {
    std::u16string text;
    windows.run_there([&] {
      // Pending events are drained first, so that text inserted by an earlier press or notice is
      // already in the edit. Only the first `used` characters of the buffer count as its text.
      windows.system().drain();
      control_record* edit = control_of(1000, 100);
      const line_edit_record& line = edit_of(*edit).line;
      text = line.buffer.substr(0, size_t(line.used));
    });
    return text;
  }
  void command(int64_t value) {
    windows.run_there([&] { chat_menu_command(value, 0); });
  }
  // x and y are relative to the control; point_at turns them into the screen position that click
  // needs. The drain at the end lets the window finish its reaction, so a test can check the
  // result right after the call.
  void press_at(int32_t dialog, int32_t control, int32_t x, int32_t y, uint8_t button = button_left) {
    user_input hands(windows);
    int32_t sx = 0, sy = 0;
    hands.point_at(dialog, control, x, y, sx, sy);
    hands.click(sx, sy, button);
    windows.run_there([&] { windows.system().drain(); });
  }
};

TEST_F(ChatWindows, TheChatMenuListsIconsStyleSizeAndClearTextWithTheSizeTicked) {
  set_conversation_chat_size(6);
  menu_items items = chat_menu_items();
  EXPECT_EQ(texts_of(items),
            (std::vector<std::u16string>{u"Icons", u"Style", u"Size         >", u"Clear Text"}));
  EXPECT_EQ(items[0].command, 500);
  EXPECT_EQ(items[1].command, 2000);
  EXPECT_EQ(items[3].command, 600);
  ASSERT_TRUE(items[2].submenu);
  const menu_items& sizes = *items[2].submenu;
  ASSERT_EQ(sizes.size(), 8u);
  // Entry m stands for chat size 4 + m and sends command 1001 + m. Size 6 is therefore the entry
  // "3" at m = 2, with command 1003.
  for (size_t m = 0; m < 8; ++m) {
    EXPECT_EQ(sizes[m].text, std::u16string(1, char16_t(u'1' + m)));
    EXPECT_EQ(sizes[m].command, int64_t(1001 + m));
    EXPECT_EQ(sizes[m].checked, m == 2 ? 1 : 0) << m;
  }
}

TEST_F(ChatWindows, SizeCommandsSetTheChatSizeAndIconsAndStyleToggleTheirWindows) {
  open_conversation();
  struct size_case {
    int64_t command;
    int32_t size;
  };
  for (const size_case& c : {size_case{1001, 4}, size_case{1008, 11}, size_case{1003, 6}}) {
    command(c.command);
    EXPECT_EQ(conversation_chat_size(), c.size);
  }
  // As a command 2000 toggles the Style window, while as a dialog number 2000 is the popup menu,
  // which the right-click test finds among the open dialogs. Sending 500 and 2000 a second time
  // closes both windows again.
  command(500);
  command(2000);
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{26, 30, 1000}));
  command(500);
  command(2000);
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{1000}));
}

TEST_F(ChatWindows, ARightClickOnTheTextOpensTheChatMenu) {
  open_conversation();
  press_at(1000, 200, 20, 20, button_right);
  ASSERT_NE(popup_levels[0].items, nullptr);
  EXPECT_EQ(texts_of(*popup_levels[0].items)[0], u"Icons");
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{1000, 2000}));
}

// The main window moves its docked dialogs along without a move event (as
// its placement does); the menu still opens where the pointer is.
TEST_F(ChatWindows, TheChatMenuOpensAtThePointerAfterTheMainWindowMovedTheConversation) {
  open_conversation();
  int32_t before_y = 0;
  windows.run_there([&] {
    windows.system().drain();
    window_handle window = get_dialog_window(1000);
    dialog_record* record = dialog_record_of(window);
    // Inside a lambda a failed ASSERT leaves the lambda and not the test, so it guards the use of
    // the record below and nothing after run_there.
    ASSERT_NE(record, nullptr);
    window_rect moved = record->rect;
    before_y = moved.top;
    moved.top -= 40;
    moved.bottom -= 40;
    // With position events suppressed nothing else updates the record, so its rect is set by hand
    // to match the window. The flag has to be cleared again, or later moves would go unreported
    // too.
    record->rect = moved;
    suppress_position_events = true;
    windows.system().set_window_pos(window, moved.left, moved.top, moved.width(), moved.height(),
                                    placement_no_z_order | placement_no_activate);
    suppress_position_events = false;
  });
  press_at(1000, 200, 20, 20, button_right);
  ASSERT_NE(popup_levels[0].items, nullptr);
  // The press is 20 below the top of the text control and the dialog went up by 40. A menu placed
  // from the old position would come out 40 too low.
  EXPECT_EQ(popup_levels[0].y, before_y - 40 + 20 + 33);
}

TEST_F(ChatWindows, ClearTextKeepsNothingOfTheOwnLines) {
  open_conversation();
  chat_event_record record;
  record.session = facts.own;
  record.text = u"mine";
  record.volume = 2;
  push_window_chat_record(record);
  // The pushed record waits until the window handles notice 100; after the drain it is a line in
  // the store.
  notify_dialog(1000, 100);
  windows.run_there([&] { windows.system().drain(); });
  EXPECT_EQ(conversation_store().lines.size(), 1u);
  command(600);
  windows.run_there([&] { windows.system().drain(); });
  EXPECT_EQ(conversation_store().lines.size(), 0u);
}

TEST_F(ChatWindows, TheIconsGridFollowsTheWidthAndAClickInsertsTheFirstCodeOfTheCell) {
  struct grid_case {
    int32_t width, height, columns, rows;
  };
  // Cells are 21 wide and 4 more belong to the frame: (200 - 4) / 21 gives 9 columns and (550 - 4)
  // / 21 gives 26. Width 50 would give 2, but 5 is the least. Rows are rounded up, so all three
  // cases agree with a sheet of 391 to 395 cells. The preference then holds the width fitted to
  // whole columns, 193 for the first case.
  const grid_case cases[] = {{200, 40, 9, 44}, {50, 40, 5, 79}, {550, 40, 26, 16}};
  for (const grid_case& c : cases) {
    put_u32le(&preferences[icons_preference::width], uint32_t(c.width));
    put_u32le(&preferences[icons_preference::height], uint32_t(c.height));
    open_dialog(icons_window_id, chat_window_handler_for(icons_window_id));
    icons_grid grid;
    windows.run_there([&] {
      windows.system().drain();
      grid = current_icons_grid();
    });
    EXPECT_EQ(grid.columns, c.columns) << c.width;
    EXPECT_EQ(grid.rows, c.rows) << c.width;
    EXPECT_EQ(get_u32le(&preferences[icons_preference::width]), uint32_t(21 * c.columns + 4));
    close_dialog(icons_window_id);
  }
  // A height-only change fits the rows: 21 x 10 + 20 high gives 10 rows.
  windows.run_there([&] {});
  // 550 is exactly 21 x 26 + 4, so the window keeps this width and the presses below can count on
  // 26 columns.
  put_u32le(&preferences[icons_preference::width], 550);
  put_u32le(&preferences[icons_preference::height], 40);
  open_conversation();
  open_dialog(icons_window_id, chat_window_handler_for(icons_window_id));
  EXPECT_TRUE(matches_golden(painted(icons_window_id), window_goldens / "icons_window.png"));
  press_at(icons_window_id, 100, 10, 10);  // cell 0 (clear of the resize border)
  // Column 25 of row 15 would be cell 15 x 26 + 25 = 415, past the end of the sheet, so the edit
  // must still hold the single code from the first press.
  press_at(icons_window_id, 100, 21 * 25 + 3, 21 * 15 + 3);  // below the last cell of the last row
  EXPECT_EQ(edit_text(), u":)");
}

TEST_F(ChatWindows, TheStylePickerNeverGivesADarkColourAndOkStoresTheStyle) {
  EXPECT_EQ(style_square_color(0, 0, 0) & 0xFFFFFF, 0x8C8C8Cu);
  EXPECT_EQ(style_strip_blue(0), 255);
  EXPECT_EQ(style_strip_blue(99), 0);
  EXPECT_EQ(style_square_color(99, 99, 255) & 0xFFFFFF, 0xFFFFFFu);
  open_conversation();
  store_chat_style({0, 0, 0x00C0C0});  // blue 0
  command(2000);
  EXPECT_TRUE(matches_golden(painted(style_window_id), window_goldens / "style_window.png"));
  press_at(style_window_id, 200, 5, 5);  // bold
  // The strip stands at blue 0 because of the colour stored above, so this corner asks for black.
  // The picker lifts it to 0x8C8C8C, its darkest answer.
  press_at(style_window_id, 300, 0, 0);  // the black corner
  chat_style working;
  windows.run_there([&] { working = style_window_working_copy(); });
  EXPECT_EQ(working.flags, uint32_t(font_bold));
  EXPECT_EQ(working.color & 0xFFFFFF, 0x8C8C8Cu);
  EXPECT_EQ(stored_chat_style().color, 0x00C0C0u) << "nothing stored before Ok";
  // Control 1000 is Ok: it copies the working style to the stored one and closes the window. Until
  // then the presses change the working copy alone.
  press_at(style_window_id, 1000, 10, 10);
  EXPECT_EQ(stored_chat_style().color & 0xFFFFFF, 0x8C8C8Cu);
  EXPECT_EQ(stored_chat_style().flags, uint32_t(font_bold));
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{1000}));
}

TEST_F(ChatWindows, ThePersonMenuOffersProfileAndBlockOrUnblockUnlessNamesAreHidden) {
  put_u32le(&preferences[chat_preference::people_width], 240);
  put_u32le(&preferences[chat_preference::people_height], 170);
  open_dialog(people_window_id, chat_window_handler_for(people_window_id));
  facts.place(facts.own, at_metres(3, 3, 0, 0));
  facts.place(2, at_metres(3, 3, 5, 0));
  facts.place(3, at_metres(3, 3, 9, 0));
  // A names event is the session in two bytes, 104 bytes that stay zero here, and 16 bytes from
  // offset 106 on.
  std::vector<uint8_t> names(2 + 104 + 16);
  put_u16le(names.data(), 3);
  std::fill(names.begin() + 106, names.end(), uint8_t(3));
  push_people_event(people_names, names);
  block_avatar(key_of(3));
  notify_dialog(people_window_id, 100);
  windows.run_there([&] { windows.system().drain(); });

  press_at(people_window_id, 200, 10, 5, button_right);  // session 2
  ASSERT_NE(popup_levels[0].items, nullptr);
  EXPECT_EQ(texts_of(*popup_levels[0].items), (std::vector<std::u16string>{u"Profile", u"Block"}));
  // The popup is closed after each look, so the next check reads a menu opened by its own press.
  close_dialog(2000);
  press_at(people_window_id, 200, 10, 25, button_right);  // session 3, blocked
  ASSERT_NE(popup_levels[0].items, nullptr);
  EXPECT_EQ(texts_of(*popup_levels[0].items), (std::vector<std::u16string>{u"Profile", u"Unblock"}));
  close_dialog(2000);

  // With names hidden no menu opens at all. The open dialogs are compared because popup_levels
  // says nothing reliable about a menu that was closed.
  facts.rights = hide_names_bit;
  press_at(people_window_id, 200, 10, 5, button_right);
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{people_window_id}));
}

TEST_F(ChatWindows, PeopleInANameHidingDomainAreAnonymousAndTheirWebcamMarkShowsTheirWebcam) {
  // The area number holds one coordinate in its low byte and the other in the next. Area (4, 4),
  // where session 3 stands, is 0x0404 and answers 1; other areas answer 2.
  facts.domain_state = [](uint16_t area) { return area == (4 | (4 << 8)) ? 1 : 2; };
  put_u32le(&preferences[chat_preference::people_width], 240);
  put_u32le(&preferences[chat_preference::people_height], 170);
  open_dialog(people_window_id, chat_window_handler_for(people_window_id));
  facts.place(facts.own, at_metres(3, 3, 0, 0));
  facts.place(2, at_metres(3, 3, 5, 0));
  facts.place(3, at_metres(4, 4, 0, 0));  // 91 m away, in the hiding domain
  std::vector<uint8_t> webcam(3);
  put_u16le(webcam.data(), 2);
  webcam[2] = 1;
  push_people_event(people_webcam, webcam);
  notify_dialog(people_window_id, 100);
  windows.run_there([&] { windows.system().drain(); });
  std::map<uint16_t, int32_t> states;
  for (const person_entry& entry : people_entries()) states[entry.session] = entry.domain_state;
  EXPECT_EQ(states[2], 2);
  EXPECT_EQ(states[3], 1);

  // Events from opening the window and placing people are thrown away here, so that exactly one
  // must come from the press below.
  take_client_events();
  // The mark sits at the right end of the row: 240 - 18 - 5 = 217 in a window 240 wide.
  press_at(people_window_id, 200, 240 - 18 - 5, 5);  // the webcam mark of session 2
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 17);
  EXPECT_EQ(events[0].session, 2);
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{people_window_id})) << "no menu on the webcam mark";
  press_at(people_window_id, 200, 10, 5);  // the name: the person menu
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{people_window_id, 2000}));
  EXPECT_TRUE(take_client_events().empty());
}

TEST_F(ChatWindows, TheToolbarShowsItsIconsAndOpensTheChatWindowsAndMenus) {
  open_dialog(toolbar_window_id, chat_window_handler_for(toolbar_window_id));
  // Microphones and webcams are not allowed here yet: columns 0 and 2 stay dark.
  EXPECT_TRUE(matches_golden(painted(toolbar_window_id), window_goldens / "toolbar.png"));
  take_stand_in_calls();
  struct press_case {
    int32_t row, column;
    std::vector<int32_t> open;
    std::vector<std::string> calls;
  };
  const press_case cases[] = {
      {1, 3, {26, 46}, {}},
      {1, 3, {26, 46}, {}},  // open already: stays open
      {1, 5, {26, 30, 46}, {}},
      {0, 2, {26, 30, 46}, {}},  // no webcam here: nothing starts
      {0, 0, {26, 30, 46}, {}},
      {1, 1, {26, 30, 46}, {"open_current_group_page"}},
      {0, 6, {26, 30, 46}, {"open_help_page_without_anchor"}},
      {1, 4, {26, 30, 46, 2000}, {}},
  };
  for (const press_case& c : cases) {
    press_at(toolbar_window_id, 200, 42 * c.column + 20, 42 * c.row + 20);
    EXPECT_EQ(open_ids(), c.open) << c.row << "," << c.column;
    EXPECT_EQ(take_stand_in_calls(), c.calls) << c.row << "," << c.column;
  }
  ASSERT_NE(popup_levels[0].items, nullptr);
  EXPECT_EQ(popup_levels[0].items->size(), 8u);
}

// What the webcam controls were asked through their hooks.
std::vector<std::string> webcam_calls;
// The hook functions capture nothing and share this flag at namespace scope. It outlives the test
// that uses it, so that test must set it back to false.
bool fake_capture_running = false;

webcam_control_hooks recording_webcam_hooks() {
  webcam_control_hooks hooks;
  hooks.capture_running = [] { return fake_capture_running; };
  hooks.start_capture = [](std::u16string_view name) {
    webcam_calls.push_back("start " + utf16_to_utf8(name));
    return 0;
  };
  hooks.capture_started = [] {
    fake_capture_running = true;
    webcam_calls.push_back("started");
  };
  hooks.prepare_own_view = [](uint16_t) { webcam_calls.push_back("prepare own view"); };
  hooks.list_devices = [] { return std::vector<std::u16string>{u"Camera one", u"Camera two"}; };
  return hooks;
}

TEST_F(ChatWindows, TheToolbarsWebcamIconsShowWhereWebcamsAreAllowedAndDriveTheCamera) {
  set_webcam_control_hooks(recording_webcam_hooks());
  save_webcam_device_name(u"Camera two");
  load_chosen_webcam_name();
  set_webcams_allowed(true);
  open_dialog(toolbar_window_id, chat_window_handler_for(toolbar_window_id));
  rgba_image picture = painted(toolbar_window_id);
  // Column 2 covers x from 84 to 125 and its two icons y from 0 to 83. Pixels whose first byte
  // differs from the background's 0x3E are counted, so any drawing at all is enough.
  int32_t lit = 0;
  for (int32_t y = 0; y < 84; ++y)
    for (int32_t x = 84; x < 126; ++x) lit += picture.pixels[(size_t(y) * picture.width + size_t(x)) * 4] != 0x3E;
  EXPECT_GT(lit, 0) << "the webcam icons are drawn";

  webcam_calls.clear();
  // The upper icon starts the device loaded from the saved name, not the first one listed. The
  // order of the calls matters: the own view is prepared after the capture has started.
  press_at(toolbar_window_id, 200, 42 * 2 + 20, 20);
  EXPECT_EQ(webcam_calls, (std::vector<std::string>{"start Camera two", "started", "prepare own view"}));
  press_at(toolbar_window_id, 200, 42 * 2 + 20, 42 + 20);
  ASSERT_NE(popup_levels[0].items, nullptr);
  EXPECT_EQ(texts_of(*popup_levels[0].items), (std::vector<std::u16string>{u"Camera one", u"Camera two"}));
  EXPECT_EQ((*popup_levels[0].items)[1].checked, 1);

  // The flag, the permission and the hooks are shared by all tests, and the toolbar golden expects
  // webcams to be off.
  fake_capture_running = false;
  set_webcams_allowed(false);
  set_webcam_control_hooks({});
}

}  // namespace
}  // namespace tavrin
