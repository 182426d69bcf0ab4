// The main window's keys and commands, the movement and vehicle keys, and
// the mouse input handed to the frame.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/core/channel2_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/cnet6_thread.h"
#include "client/core/main_commands.h"
#include "client/core/mouse_input.h"
#include "client/core/movement_keys.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "client/core/preferences.h"
#include "client/core/talk_key.h"
#include "client/core/window_hooks.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "gui/dialogs.h"
#include "protocol/jobs_avatars.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/client/core/main_window_fixture.h"

namespace tavrin {
namespace {

// Kept at namespace scope because the handler that fills it is a lambda without captures, which
// can't reach a member of the fixture.
std::vector<int32_t> talk_reports;

// Feeds key events straight to the key treatment, with a main window on a null host and a fake
// clock and transport behind it. Role, preferences, combat mode, control keys and the seated flag
// are globals, so SetUp puts them at known values and TearDown undoes those that would disturb
// later tests.
class MainKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    process_role = role_full_client;
    preferences = preferences_start_values();
    reset_movement_keys();
    reset_mouse_input();
    reset_main_commands();
    combat_mode = false;
    control_keys_enabled = false;
    set_seated(false);
    client_state = WORLD_RUNNING;
    talk_reports.clear();
    bind_talk_key_handler([](int32_t pressed) { talk_reports.push_back(pressed); });
    take_stand_in_calls();
  }
  void TearDown() override {
    bind_talk_key_handler(nullptr);
    combat_mode = false;
    control_keys_enabled = false;
    set_seated(false);
    process_role = role_full_client;
  }
  static void set_seated(bool seated) {
    // The lock is held just for this write and released on return, so it is not held while a later
    // key is treated.
    std::lock_guard<std::mutex> hold(own_move_lock());
    own_situation().seated = seated;
  }
  // The code carries flag bits above the key: 0x80026 is Up pressed and 0x180026 is Up released.
  // Small codes such as 'g' are characters. The scan code matters only to the tests of keyboard
  // layouts.
  void key(uint32_t code, uint32_t scan = 0) {
    window_event event;
    event.kind = event_key;
    event.a = code;
    event.b = scan;
    treat_key_event(event);
  }
  // A key pressed and released `gap` ms later.
  void tap(uint32_t code, uint32_t gap = 50) {
    // The clock stops at the moment of release, so a pause added by the caller counts from there.
    key(code);
    io.now += gap;
    key(code | key_code_up);
  }
  // Returns every such job recorded since the test began, so the tests look at the growing count
  // and at the newest index.
  std::vector<std::vector<uint8_t>> control_key_jobs() { return io.jobs_of(REQUEST_TYPE_CONTROL_KEYS); }

  main_window_on_null_host window{client_window_event};
  fake_client_io io;
  fake_io_scope scope{io};
};

TEST_F(MainKeys, FunctionKeysAndLettersOpenTheirWindows) {
  struct {
    const char* what;
    uint32_t code;
    bool letters_on;
    uint32_t state;
    std::vector<std::string> calls;
  } cases[] = {
      {"F1, even outside the world", 0x80070, true, CHOOSING_SERVER, {"open_help_page(1)"}},
      {"F3", 0x80072, true, WORLD_RUNNING, {"window(16,0)"}},
      {"Shift+F3 is another key", 0x90072, true, WORLD_RUNNING, {}},
      {"G with the letter keys", 'G', true, WORLD_RUNNING, {"window(16,0)"}},
      {"g without the letter keys", 'g', false, WORLD_RUNNING, {}},
      {"F4", 0x80073, false, WORLD_RUNNING, {"toggle_inventory_window"}},
      {"i with the letter keys", 'i', true, WORLD_RUNNING, {"toggle_inventory_window"}},
      {"L with the letter keys", 'L', true, WORLD_RUNNING, {"toggle_land_search_window"}},
      {"F5 outside the world", 0x80074, true, CHOOSING_SERVER, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client_state = c.state;
    preferences[preference::letter_keys_off] = c.letters_on ? 0 : 1;
    key(c.code);
    // The windows open and close through the message queue, so the calls are complete only after
    // it has been drained.
    window.system.drain();
    EXPECT_EQ(take_stand_in_calls(), c.calls);
    // The graphics key toggles its window. Left open by the F3 case, window 16 would be closed by
    // the G case instead of opened. The calls that the closing makes are thrown away below.
    close_dialog(16);
    window.system.drain();
    take_stand_in_calls();
  }
}

// The same key opens and closes: the first press gives dialog 16 a window handle, the second
// brings the handle back to 0.
TEST_F(MainKeys, TheGraphicsKeyClosesAnOpenGraphicsWindow) {
  key(0x80072);
  window.system.drain();
  EXPECT_NE(get_dialog_window(16), 0u);
  key(0x80072);
  window.system.drain();
  EXPECT_EQ(get_dialog_window(16), 0u);
}

TEST_F(MainKeys, ScanCodesChooseTheMovementKeysOnAnyLayout) {
  struct {
    const char* what;
    uint32_t code, scan;
    bool letters_on;
    int32_t forward, vertical, turn;
  } cases[] = {
      {"AZERTY Z (scan 0x11) moves forward", 0x8005A, 0x11, true, 1, 0, 0},
      {"AZERTY W (scan 0x2C) moves down", 0x80057, 0x2C, true, 0, -1, 0},
      {"QWERTY A (scan 0x1E) turns left", 0x80041, 0x1E, true, 0, 0, -1},
      {"QWERTY Q (scan 0x10) moves up", 0x80051, 0x10, true, 0, 1, 0},
      {"letter keys off: Z does nothing", 0x8005A, 0x11, false, 0, 0, 0},
      {"an arrow key keeps its code", 0x80026, 0x48, true, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No key is released in this table, so without the reset a direction from one case would still
    // be held in the next.
    reset_movement_keys();
    preferences[preference::letter_keys_off] = c.letters_on ? 0 : 1;
    key(c.code, c.scan);
    movement_state m = copy_movement_state();
    EXPECT_EQ(m.forward, c.forward);
    EXPECT_EQ(m.vertical, c.vertical);
    EXPECT_EQ(m.turn, c.turn);
    // A second is well beyond the 250 ms of a double tap, so two cases in a row that both move
    // forward are not taken as one.
    io.now += 1000;
  }
  // Scan code 0x11 replaces the key 0x5A by 0x26, the Up arrow, while the bits 0x180000 above it
  // stay. Losing them would turn the release into a press and leave the avatar walking.
  EXPECT_EQ(map_movement_scan_code(0x18005A, 0x11, true), 0x180026u) << "a release keeps its bits";
}

TEST_F(MainKeys, ADoubleTapRunsAndReleasingStopsRunning) {
  tap(0x80026);
  io.now += 100;
  key(0x80026);  // the second press, 100 ms after the release
  EXPECT_EQ(copy_movement_state().run, 1);
  EXPECT_EQ(copy_movement_state().movement_code, movement_code_of(1, 0, 1));
  key(0x80025);  // Left while running: a turn
  EXPECT_EQ(copy_movement_state().run, 1);
  // Both keys have to be released before the movement code returns to 0, since forward and turn
  // are held separately.
  key(0x180026);
  key(0x180025);
  movement_state m = copy_movement_state();
  EXPECT_EQ(m.run, 0);
  EXPECT_EQ(m.forward, 0);
  EXPECT_EQ(m.turn, 0);
  EXPECT_EQ(m.movement_code, 0);
  // Presses farther apart than 250 ms walk.
  io.now += 1000;
  tap(0x80026);
  // The second press now comes 300 ms after the release and 350 ms after the first press, so it is
  // too late by either measure.
  io.now += 300;
  key(0x80026);
  EXPECT_EQ(copy_movement_state().run, 0);
}

TEST_F(MainKeys, AKeyHeldForFiveMinutesStopsTheAvatar) {
  key(0x80026);
  // The condition includes the limit itself, so the clock ends beyond it: with a limit of 300000
  // ms the loop makes 1501 turns and the last repeat comes 300200 ms after the first press.
  for (uint32_t held = 0; held <= key_burst_limit_ms; held += 200) {
    io.now += 200;
    key(0x80026);  // auto-repeat
  }
  EXPECT_EQ(copy_movement_state().forward, 0);
  // Let go for a moment: the next press starts a new burst.
  io.now += 1000;
  // No release was sent in between: the pause in the repeats alone ends the burst and lets the
  // same key move the avatar again.
  key(0x80026);
  EXPECT_EQ(copy_movement_state().forward, 1);
}

TEST_F(MainKeys, ControlKeysReachTheServerOnceAChange) {
  key('7');
  EXPECT_TRUE(control_key_jobs().empty()) << "no script asked for the keys";
  const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // These eight bytes come back unchanged at offsets 4 to 11 of each job, which lets the server
  // tell whom the keys are for.
  enable_control_keys(value);
  set_seated(true);
  key('7');
  std::vector<std::vector<uint8_t>> jobs = control_key_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(jobs[0].begin() + 4, jobs[0].begin() + 12), std::vector<uint8_t>(value, value + 8));
  EXPECT_EQ(jobs[0][24], '7');
  EXPECT_EQ(io.puts.back().channel, 2);
  key('7');
  EXPECT_EQ(control_key_jobs().size(), 1u) << "the same keys are not sent again";
  // Up changes the reported keys, so a second job goes out. It has forward 1 at offset 16 and 0 at
  // offset 24, because the new key is not a character to report.
  key(0x80026);  // Up while seated: forward 1, no walking
  jobs = control_key_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(int32_t(get_u32le(jobs[1].data() + 16)), 1);
  EXPECT_EQ(jobs[1][24], 0);
  EXPECT_FALSE(take_walk_key_pressed()) << "a seated avatar does not walk";
}

TEST_F(MainKeys, SpaceFiresInCombatModeAndTalksOtherwise) {
  key(' ');
  // This is the release of Space: the talk handler gets 1 for the press and 0 for the release.
  key(0x180020);
  EXPECT_EQ(talk_reports, (std::vector<int32_t>{1, 0}));
  talk_reports.clear();
  key('c');
  EXPECT_FALSE(combat_mode) << "the combat key is off by default";
  // The preference is looked at when the key arrives, so setting it takes effect with the next
  // press. Combat mode and raw mouse input are switched on and off together.
  preferences[preference::combat_key] = 1;
  key('c');
  EXPECT_TRUE(combat_mode);
  EXPECT_TRUE(raw_mouse_is_on());
  key(' ');
  EXPECT_EQ(copy_movement_state().fire, 1);
  EXPECT_TRUE(talk_reports.empty()) << "no microphone in combat mode";
  key(0x180020);
  EXPECT_EQ(copy_movement_state().fire, 0);
  key(27);  // Escape ends the combat mode
  EXPECT_FALSE(combat_mode);
  EXPECT_FALSE(raw_mouse_is_on());
}

TEST_F(MainKeys, VehicleAxesFollowTheirIndexes) {
  // Gains 2, 3, 4, 5, 6, 7; output 2 names axis 9 (none), output 3 names none.
  set_vehicle_axis_setup({2, 3, 4, 5, 6, 7}, {1, 2, 9, 0, 4, 5});
  key(0x80025);             // Left: a0 = -1
  key(0x80026 | 0x10000);   // Shift+Up: a4 = 1
  vehicle_keys_state v = copy_vehicle_keys();
  EXPECT_EQ(v.axes[0], -1.0f);
  EXPECT_EQ(v.axes[4], 1.0f);
  // An output is its gain times the axis its index names, counted from 1. Index 1 names axes[0],
  // so 2 x -1 gives -2; the last output has index 5, so axes[4] with gain 7 gives 7. Index 0 and
  // indexes above 6 give 0.
  EXPECT_EQ(v.outputs[0], -2.0f);
  EXPECT_EQ(v.outputs[1], 0.0f);
  EXPECT_EQ(v.outputs[2], 0.0f) << "an index above 6 names no axis";
  EXPECT_EQ(v.outputs[3], 0.0f);
  EXPECT_EQ(v.outputs[5], 7.0f);
  key(0);  // the window lost the activation
  v = copy_vehicle_keys();
  EXPECT_EQ(v.axes, (std::array<float, 6>{}));
  EXPECT_EQ(v.outputs, (std::array<float, 6>{}));
}

TEST_F(MainKeys, TheChatEditionPassesCharactersToTheConversation) {
  process_role = role_chat;
  open_dialog(1000, window_handler_for(1000));
  // Opening the dialog makes calls of its own. They are drained and dropped first, so that the
  // list below holds only what the keys cause.
  window.system.drain();
  take_stand_in_calls();
  key('a');
  key(0x80070);  // F1: nothing in the chat edition
  window.system.drain();
  // The last number is 2000000 plus 97, the code of 'a'. F1 adds no second call.
  EXPECT_EQ(take_stand_in_calls(), (std::vector<std::string>{"window(1000,30,2000097)"}));
  close_dialog(1000);
  window.system.drain();
}

TEST_F(MainKeys, CommandsReachTheirWindowsAndCursors) {
  // The menus open at the last known pointer position, which the commands themselves do not carry.
  // Codes 205 and 32006 show that a command without a window passes quietly.
  last_mouse_x = 30;
  last_mouse_y = 40;
  struct {
    uint16_t code;
    std::vector<std::string> calls;
  } cases[] = {
      {201, {"show_expiring_land_notice"}},
      {205, {}},
      {31504, {"open_click_menu(30,40)"}},
      {32002, {"open_world_popup_menu(30,40)"}},
      {32005, {"open_own_avatar_popup_menu(30,40)"}},
      {32006, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    treat_command(c.code);
    EXPECT_EQ(take_stand_in_calls(), c.calls);
  }
}

std::vector<std::string> script_menu_calls;

TEST_F(MainKeys, AScriptMenuIsKeptAndShownThroughTheWindowHooks) {
  script_menu_calls.clear();
  last_mouse_x = 30;
  last_mouse_y = 40;
  // The job is 14 bytes long and has the number 9 at offset 4, which the hook reads back as
  // little-endian: hence "store 14 9".
  const uint8_t job[14] = {0x48, 0x0B, 0x20, 0, 9, 0, 0, 0, 0, 0, 0, 0, 'A', 0};
  // Without the windows, the job and the command are dropped.
  EXPECT_EQ(treat_event_display_menu(2, 3, job, sizeof job), 0);
  treat_command(30000);
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{});
  client_window_hooks hooks;
  hooks.store_script_menu = [](const uint8_t* kept, uint32_t size) {
    script_menu_calls.push_back("store " + std::to_string(size) + " " + std::to_string(get_u32le(kept + 4)));
  };
  hooks.show_script_menu = [](int32_t x, int32_t y) {
    script_menu_calls.push_back("show " + std::to_string(x) + "," + std::to_string(y));
  };
  set_client_window_hooks(hooks);
  EXPECT_EQ(treat_event_display_menu(2, 3, job, sizeof job), 0);
  treat_command(30000);
  // The hooks are global and would stay installed for later tests, so they are emptied before the
  // result is checked.
  set_client_window_hooks({});
  EXPECT_EQ(script_menu_calls, (std::vector<std::string>{"store 14 9", "show 30,40"}));
}

TEST(MouseRing, ThirtyOnePushesFillItAndTheThirtySecondClearsIt) {
  reset_mouse_input();
  for (int32_t i = 0; i < 31; ++i) push_mouse_event(i, i, 0, i % 2 == 0 ? 1 : 0);
  int32_t x = -1, y = -1;
  mouse_buttons buttons{};
  ASSERT_TRUE(pop_mouse_event(x, y, buttons));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(buttons[0], 1);
  // After one entry is taken 30 remain, so this push fills the ring again at 31. The next one
  // finds no room, and the whole ring is dropped rather than its oldest entry.
  push_mouse_event(31, 31, 2, 1);  // room again for one
  push_mouse_event(32, 32, 2, 1);  // full: the ring is cleared and this is lost
  // An empty ring still writes to its arguments: buttons[0] was 1 from the first entry and now
  // reads 0, so a caller that ignores the result sees no button stuck down.
  EXPECT_FALSE(pop_mouse_event(x, y, buttons));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(buttons, (mouse_buttons{})) << "the buttons read as released";
}

// The release alone produces both entries, a press and then a release, so the click reaches the
// frame without any event for the press.
TEST(MouseRing, ARightClickGivesTwoEntriesAtOnePlace) {
  reset_mouse_input();
  window_event up;
  up.kind = event_right_up;
  up.x = 70;
  up.y = 80;
  client_window_event(up);
  int32_t x = 0, y = 0;
  mouse_buttons buttons{};
  ASSERT_TRUE(pop_mouse_event(x, y, buttons));
  EXPECT_EQ(buttons[2], 1);
  EXPECT_EQ(x, 70);
  ASSERT_TRUE(pop_mouse_event(x, y, buttons));
  EXPECT_EQ(buttons[2], 0);
  EXPECT_EQ(y, 80);
  EXPECT_FALSE(pop_mouse_event(x, y, buttons));
}

TEST(RawMouse, ReportsBecomeMotionButtonAndWheelEvents) {
  main_window_on_null_host window(record_event);
  reset_mouse_input();
  // Absolute reports are turned into differences from the previous position, which is 0,0 after
  // the reset. So 100,50 comes out first as it is, and 103,45 as 3,-5.
  raw_mouse_report absolute;
  absolute.flags = raw_move_absolute;
  absolute.last_x = 100;
  absolute.last_y = 50;
  treat_raw_mouse_report(absolute);
  absolute.last_x = 103;
  absolute.last_y = 45;
  treat_raw_mouse_report(absolute);
  treat_raw_mouse_report(absolute);  // no move: no event
  raw_mouse_report wheel;
  wheel.button_flags = raw_wheel;
  // A wheel notch is 120 units, so -120 becomes one step of -1.
  wheel.button_data = -120;
  treat_raw_mouse_report(wheel);
  raw_mouse_report clicks;
  // One report can carry several buttons: the two flags give two events, left before right.
  clicks.button_flags = raw_left_down | raw_right_down;
  treat_raw_mouse_report(clicks);
  std::vector<std::vector<int32_t>> seen;
  for (const window_event& e : received_events) seen.push_back({int32_t(e.kind), e.x, e.y});
  EXPECT_EQ(seen, (std::vector<std::vector<int32_t>>{{19, 100, 50}, {19, 3, -5}, {12, 0, -1}, {20, 0, 0}, {21, 0, 0}}));
  EXPECT_EQ(set_raw_mouse(1), 0);
  EXPECT_TRUE(window.host.relative_mode());
  EXPECT_EQ(set_raw_mouse(0), 0);
  EXPECT_FALSE(window.host.relative_mode());
}

TEST(CameraDrag, TheZoomStaysWithinItsEndsAndTurnsBackAtOnce) {
  main_window_on_null_host window(record_event);
  reset_mouse_input();
  set_preference_u32(preference::window_height, 460);
  struct {
    const char* what;
    int32_t first_y, back_y;
    float first_zoom;
    bool back_below;
  } cases[] = {
      {"far down: 23000, then back", 1100, 99, 23000.0f, true},
      {"far up: 0, then back", -900, 101, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Midway between the ends 0 and 23000, so the drag has the same room in both directions before
    // it is stopped.
    set_camera_zoom(11500.0f);
    start_camera_drag({50, 100, 0, 50, 100});
    drag_camera_with_mouse(50, c.first_y);
    EXPECT_EQ(copy_camera_inputs().zoom, c.first_zoom);
    // If the way past an end were summed up, a single pixel back would leave the zoom at that end
    // and the strict comparison below would fail.
    drag_camera_with_mouse(50, c.back_y);  // one pixel back from the anchor
    float zoom = copy_camera_inputs().zoom;
    if (c.back_below)
      EXPECT_LT(zoom, 23000.0f);
    else
      EXPECT_GT(zoom, 0.0f);
    end_camera_drag();
  }
  drag_camera_with_mouse(50, 500);  // no drag: nothing changes
  // The limit also holds for a zoom set directly, not just for one reached by dragging.
  set_camera_zoom(30000.0f);
  EXPECT_EQ(copy_camera_inputs().zoom, 23000.0f);
}

TEST(CameraDrag, ShiftPansAndCtrlTilts) {
  reset_mouse_input();
  // The third value is the key held at the start, and it selects what the drag does. Moving from
  // 10,10 to 14,7 gives a pan of -4,-3: x is turned round, y is not.
  start_camera_drag({10, 10, key_code_shift, 10, 10});
  drag_camera_with_mouse(14, 7);
  int32_t pan_x = 0, pan_y = 0;
  EXPECT_TRUE(take_camera_pan(pan_x, pan_y));
  EXPECT_EQ(pan_x, -4);
  EXPECT_EQ(pan_y, -3);
  // Taking the pan also uses it up, so the same motion is not applied in a second frame.
  EXPECT_FALSE(take_camera_pan(pan_x, pan_y));
  end_camera_drag();
  start_camera_drag({10, 10, key_code_ctrl, 10, 10});
  drag_camera_with_mouse(10, 370);  // 360 pixels: pi
  EXPECT_NEAR(copy_camera_inputs().pitch, 3.14159f, 1e-4f);
  end_camera_drag();
}

TEST(FrameTime, GapsCountBetween33And1000Milliseconds) {
  reset_mouse_input();
  struct {
    uint32_t tick, average;
  } frames[] = {
      {1000, 8},     // the first frame: a gap of 0 counts 33
      {1005, 14},    // 5 ms counts 33: (3 x 8 + 33) / 4
      {6005, 260},   // 5 s counts 1000: (3 x 14 + 1000) / 4
      {6105, 220},   // 100 ms as it is
  };
  // The order of the rows matters, as each average builds on the one before, starting from 0: (3 x
  // 0 + 33) / 4 gives 8 in whole numbers, and the last row is (3 x 260 + 100) / 4 = 220.
  for (const auto& f : frames) {
    update_frame_time_average(f.tick);
    EXPECT_EQ(frame_time_average(), f.average) << f.tick;
  }
}

}  // namespace
}  // namespace tavrin
