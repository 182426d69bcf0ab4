#include "client/core/main_window.h"

#include <gtest/gtest.h>

#include "client/core/client_window_event.h"
#include "gui/dialogs.h"
#include "tests/client/core/main_window_fixture.h"

namespace tavrin {
namespace {

// Reduces the received events to their kinds, so that one comparison checks number and order
// together.
std::vector<uint32_t> kinds() {
  std::vector<uint32_t> list;
  for (const window_event& event : received_events) list.push_back(event.kind);
  return list;
}

class MainWindow : public ::testing::Test {
 protected:
  main_window_on_null_host window;
};

TEST_F(MainWindow, AKeyRepeatedThreeTimesGivesThreeEvents) {
  // A repeat count is unfolded into separate events with the same code and scan code, so the
  // handler need not look at a count.
  window.key(0x41, 3, 0, 0x1E);
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_key, event_key, event_key}));
  for (const window_event& event : received_events) {
    EXPECT_EQ(event.a, key_code_key + 0x41);
    EXPECT_EQ(event.b, 0x1Eu);
  }
  received_events.clear();
  input_record up = window.input(input_kind::key_up);
  up.virtual_key = 0x41;
  up.modifiers = modifier_shift | modifier_ctrl;
  window.push(up);
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_key}));
  // The code is a sum of separate bits: the key marker, the release, one bit for each held
  // modifier and the virtual key 0x41 at the bottom.
  EXPECT_EQ(received_events[0].a, key_code_key + key_code_up + key_code_shift + key_code_ctrl + 0x41);
}

TEST_F(MainWindow, CharactersCountTheirRepeatsAndZeroGivesNone) {
  window.post(msg_char, u'é', 0);
  EXPECT_TRUE(received_events.empty());
  // The low 16 bits of lparam are the repeat count and the scan code starts at bit 16, so this
  // means two events with scan code 0x12. The first post has a count of 0 and gives no event.
  window.post(msg_char, u'é', 2 | (0x12 << 16));
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_key, event_key}));
  EXPECT_EQ(received_events[0].a, uint32_t(u'é'));
  EXPECT_EQ(received_events[0].b, 0x12u);
}

TEST_F(MainWindow, MakeKeyCodeFollowsTheMessage) {
  struct {
    uint32_t message;
    uint64_t wparam;
    uint8_t modifiers;
    uint32_t code;
  } cases[] = {
      {msg_char, 0x10061, 0, 0x61},
      {msg_key_down, 0x170, modifier_alt, 0x80000 + 0x70 + 0x40000},
      {msg_sys_key_up, 0x12, modifier_alt, 0x80000 + 0x12 + 0x100000 + 0x40000},
      {msg_key_up, 0x20, modifier_shift, 0x80000 + 0x20 + 0x100000 + 0x10000},
      {msg_mouse_move, 0x20, 0, 0},
  };
  // A character keeps just its low 16 bits, so 0x10061 becomes 0x61, and it lacks the 0x80000 that
  // marks keys. Releases add 0x100000, shift 0x10000 and alt 0x40000. A message that is not from
  // the keyboard gives 0.
  for (auto c : cases) EXPECT_EQ(make_key_code(c.message, c.wparam, c.modifiers), c.code) << c.message;
}

TEST_F(MainWindow, AMoveToTheSamePlaceSendsNothing) {
  window.push(window.input(input_kind::motion, 10, 20));
  // A motion record that repeats the last position is dropped, so three records give two events.
  // The same holds while the button is down: the motion to 11, 20 after the press is no drag, and
  // the one to 15, 25 is.
  window.push(window.input(input_kind::motion, 10, 20));
  window.push(window.input(input_kind::motion, 11, 20));
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_mouse_moved, event_mouse_moved}));
  EXPECT_EQ(received_events[1].x, 11);
  received_events.clear();
  input_record press = window.input(input_kind::button_down, 11, 20);
  window.push(press);
  window.push(window.input(input_kind::motion, 11, 20));
  window.push(window.input(input_kind::motion, 15, 25));
  input_record release = window.input(input_kind::button_up, 15, 25);
  window.push(release);
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_left_down, event_mouse_dragged, event_left_up}));
  EXPECT_EQ(received_events[0].a, 1u);
  EXPECT_EQ(received_events[1].x, 15);
  EXPECT_EQ(received_events[1].y, 25);
}

TEST_F(MainWindow, TheMiddleButtonSendsOnlyItsChanges) {
  input_record press = window.input(input_kind::button_down, 5, 5);
  press.button = button_middle;
  window.push(press);
  window.push(window.input(input_kind::motion, 6, 6));  // its middle flag is still down
  // Copied from the press to keep the button and the position; a fresh record would not name the
  // middle button.
  input_record release = press;
  release.kind = input_kind::button_up;
  window.push(release);
  window.push(window.input(input_kind::motion, 7, 7));
  ASSERT_EQ(kinds(),
            (std::vector<uint32_t>{event_middle_button, event_mouse_moved, event_middle_button, event_mouse_moved}));
  EXPECT_EQ(received_events[0].a, 1u);
  EXPECT_EQ(received_events[2].a, 0u);
}

TEST_F(MainWindow, CommandsBelow32768AndPostedCommandsLowBits) {
  // A command message from 32768 upwards is dropped.
  window.post(msg_command, 32768, 0);
  window.post(msg_command, 40000, 0);
  EXPECT_TRUE(received_events.empty());
  window.post(msg_command, 32767, 0);
  // notify_main_window takes another way in: it keeps the low 16 bits, so 0x18000 arrives as
  // 0x8000, and codes above 32767 are delivered.
  notify_main_window(0x18000);
  window.system.drain();
  notify_main_window(0xFFFF);
  window.system.drain();
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_command, event_command, event_command}));
  EXPECT_EQ(received_events[0].code, 32767);
  EXPECT_EQ(received_events[1].code, 0x8000);
  EXPECT_EQ(received_events[2].code, 0xFFFF);
}

TEST_F(MainWindow, OwnDialogsTakeTheActivationSilentlyAnotherProgramDoesNot) {
  open_dialog(40, window_handler_for(40));
  window_handle dialog = get_dialog_window(40);
  ASSERT_NE(dialog, 0u);
  window.system.set_active_window(window.main);
  window.system.set_active_window(dialog);
  window.system.set_active_window(window.main);
  window.system.drain();
  EXPECT_TRUE(received_events.empty()) << "main <-> own dialog";
  // Losing the focus to another program is reported by the host, unlike the switches between the
  // program's own windows above.
  window.push(window.input(input_kind::focus_out));
  // An empty key event comes before the deactivation: with all fields zero it stands for the
  // release of all keys, whose own releases would go to the other program. Regaining the focus
  // sends the activation alone.
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_key, event_activation}));
  const window_event& release_all = received_events[0];
  EXPECT_EQ(release_all.a, 0u);
  EXPECT_EQ(release_all.b, 0u);
  EXPECT_EQ(release_all.x, 0);
  EXPECT_EQ(received_events[1].a, 0u);
  received_events.clear();
  window.push(window.input(input_kind::focus_in));
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_activation}));
  EXPECT_EQ(received_events[0].a, 1u);
  close_dialog(40);
}

TEST_F(MainWindow, WheelStepsAreWholeNotches) {
  for (int32_t delta : {120, -240, 60, -60}) {
    // The wheel distance travels in y, with 120 to a notch. The division drops the fraction
    // towards zero, so -240 gives -2 while 60 and -60 both give 0; the event is sent even then.
    input_record r = window.input(input_kind::wheel, 0, delta);
    r.pointer_x = 10;
    r.pointer_y = 10;
    window.push(r);
  }
  ASSERT_EQ(received_events.size(), 4u);
  EXPECT_EQ(received_events[0].y, 1);
  EXPECT_EQ(received_events[1].y, -2);
  EXPECT_EQ(received_events[2].y, 0);
  EXPECT_EQ(received_events[3].y, 0);
}

TEST_F(MainWindow, TheCloseButtonAndTheTimerAreEvents) {
  set_main_timer(100);
  // The timer is due exactly when its 100 ms have passed, so the first two steps fire once each
  // and the third, after the timer is removed, does not.
  window.advance(100);
  window.advance(100);
  kill_main_timer();
  window.advance(100);
  window.push(window.input(input_kind::close));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{event_timer, event_timer, event_close_request}));
  EXPECT_TRUE(window.system.is_window(window.main)) << "closing is the handler's decision";
}

TEST_F(MainWindow, RawMotionIsAnEventWhenNotZero) {
  // A raw motion of 0, 0 is dropped, so the list holds the second record alone.
  window.push(window.input(input_kind::relative_motion, 0, 0));
  window.push(window.input(input_kind::relative_motion, 3, -4));
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_raw_motion}));
  EXPECT_EQ(received_events[0].x, 3);
  EXPECT_EQ(received_events[0].y, -4);
}

TEST_F(MainWindow, TheCursorFollowsModeRawMouseAndDrags) {
  struct {
    int32_t mode;
    bool raw_mouse, dragging, drop_allowed;
    system_cursor cursor;
  } cases[] = {
      {0, false, false, false, system_cursor::arrow}, {1, false, false, false, system_cursor::wait},
      {2, false, false, false, system_cursor::hidden}, {0, true, false, false, system_cursor::hidden},
      {1, true, false, false, system_cursor::hidden}, {0, false, true, true, system_cursor::hand},
      {0, false, true, false, system_cursor::no},      {1, false, true, true, system_cursor::wait},
  };
  for (auto c : cases) {
    set_dialog_item_drag(c.dragging);
    set_drop_allowed(c.drop_allowed);
    set_raw_mouse_cursor(c.raw_mouse);
    set_cursor_mode(c.mode);
    // The cases fix the precedence: raw mouse hides the cursor even in mode 1, mode 1 shows the
    // wait cursor even during a drag, and in mode 0 a drag shows the hand or the no sign depending
    // on whether the drop is allowed.
    EXPECT_EQ(window.host.cursor(), c.cursor) << c.mode << c.raw_mouse << c.dragging << c.drop_allowed;
  }
  // The settings are not tied to this window, so they are put back for the next test.
  set_raw_mouse_cursor(false);
  set_dialog_item_drag(false);
  set_cursor_mode(0);
}

TEST_F(MainWindow, ADraggedItemOverTheFrameIsAnEvent) {
  set_dialog_item_drag(true);
  set_drop_allowed(true);
  // x = 700 lies beyond the client width of 640, so the point is over the frame. The hit test
  // sends the event and withdraws the permission to drop set above, but the cursor keeps its shape
  // until update_cursor runs.
  window.system.send(window.main, msg_nc_hit_test, 0, point_lparam(700, 20));
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{event_drag_over_frame}));
  EXPECT_EQ(received_events[0].x, 700);
  EXPECT_EQ(window.host.cursor(), system_cursor::arrow);
  update_cursor();
  EXPECT_EQ(window.host.cursor(), system_cursor::no) << "over the frame the drop is not allowed";
  set_dialog_item_drag(false);
  update_cursor();
}

TEST_F(MainWindow, TheMainWindowsFocusMakesTheDialogsTransparent) {
  open_dialog(41, window_handler_for(41));
  window_handle dialog = get_dialog_window(41);
  EXPECT_EQ(window.system.alpha(dialog), 255);
  window.system.set_active_window(window.main);
  window.system.drain();
  // Both the window and its dialog record have to show the new alpha, since the two are kept
  // separately.
  EXPECT_EQ(window.system.alpha(dialog), 165);
  EXPECT_EQ(dialog_record_of(dialog)->current_alpha, 165);
  close_dialog(41);
}

TEST(MainWindowHandler, TheWheelNotifiesTheCameraWindow) {
  main_window_on_null_host window(client_window_event);
  open_dialog(6, window_handler_for(6));
  take_stand_in_calls();
  // A step of 0 counts as forward: 1 and 0 both notify with 200, and a negative step gives 201.
  for (int32_t steps : {1, 0, -1}) {
    window_event event;
    event.kind = event_wheel;
    event.y = steps;
    client_window_event(event);
  }
  window.system.drain();
  EXPECT_EQ(take_stand_in_calls(),
            (std::vector<std::string>{"window(6,30,200)", "window(6,30,200)", "window(6,30,201)"}));
  close_dialog(6);
}

TEST(MainWindowHandler, Command30050RunsTheDeferredCall) {
  main_window_on_null_host window(client_window_event);
  // Static, so that the lambda can write to them without capturing anything.
  static uint64_t seen1 = 0;
  static int32_t seen2 = 0;
  // The first value needs more than 32 bits and the second is negative, so a shortened argument or
  // a lost sign would show.
  set_deferred_call([](uint64_t a1, int32_t a2) { seen1 = a1, seen2 = a2; }, 0x123456789ull, -5);
  notify_main_window(30050);
  window.system.drain();
  EXPECT_EQ(seen1, 0x123456789ull);
  EXPECT_EQ(seen2, -5);
  notify_main_window(31);  // no command of the main window
  notify_main_window(201);
  window.system.drain();
  EXPECT_EQ(take_stand_in_calls(), (std::vector<std::string>{"show_expiring_land_notice"}));
}

TEST(MainWindowBackground, DriveLettersComeFromTheLowestBit) {
  EXPECT_EQ(drive_letter_from_mask(0), 0);
  EXPECT_EQ(drive_letter_from_mask(1), 'A');
  // Bits 2 and 4 are set; the lower one wins, and two steps after A is C. An empty mask gives 0
  // instead of a letter.
  EXPECT_EQ(drive_letter_from_mask(0b10100), 'C');
}

}  // namespace
}  // namespace tavrin
