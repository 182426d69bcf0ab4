/*
 * Plays mouse, keyboard and window-message input into a dialog and compares the lines logged by
 * its handler and by the main-window hooks with expected ones. Input goes from the test's thread
 * to the window thread, which runs the handler and appends to a shared log that the test then
 * reads back. The scripted functions, the log and the hooks are process-wide, so a test sets them
 * before the open that uses them, and the fixture resets the functions and hooks afterwards.
 * Dialog and control records are read on the window thread, through run_there.
 */
#include "gui/dialog_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/dialog_setters.h"
#include "gui/gui_hooks.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 40;
constexpr uint8_t vk_tab = 0x09, vk_return = 0x0D, vk_escape = 0x1B, vk_space = 0x20, vk_f1 = 0x70;

// Text 1, button 2, checkbox 3, window 4, radiobuttons 5 and 6 (group 1).
void every_simple_control() {
  set_dialog_position(20, 20);
  set_dialog_size(240, 160);
  create_text(10, 10, 60, 16, 1);
  set_text("Label", 1);
  create_button(10, 30, 60, 20, "&Ok", 2);
  create_checkbox(80, 30, 90, 20, 16, "Check", 3);
  create_window(10, 60, 60, 40, 4);
  create_radiobutton(80, 60, 90, 20, 16, "One", 1, 5);
  create_radiobutton(80, 82, 90, 20, 16, "Two", 1, 6);
}

// Button 2 is the one focusable control, so Enter moves the focus from it back to itself and still
// logs a focus line, "4 2 13".
void one_button() {
  set_dialog_position(20, 20);
  set_dialog_size(200, 100);
  create_text(10, 10, 60, 16, 1);
  create_button(10, 30, 60, 20, "Go", 2);
}

void only_texts() {
  set_dialog_position(20, 20);
  set_dialog_size(200, 100);
  create_text(10, 10, 60, 16, 1);
  create_text(10, 30, 60, 16, 2);
}

void forwarding() {
  one_button();
  set_forward_input(1);
}

class DialogEvents : public ::testing::Test {
 public:
  void SetUp() override { set_gui_main_hooks(logging_main_hooks()); }
  // The close comes first because it returns after the close event, and that event still runs
  // scripted_react on the window thread; clearing the functions earlier would race with it.
  // Closing an id that a test already closed does nothing.
  void TearDown() override {
    close_dialog(test_dialog);
    set_gui_main_hooks({});
    scripted_build = nullptr;
    scripted_react = nullptr;
  }
  // The layout is stored before the open, since the handler runs it inside the create event. The
  // empty round trip and the clear then drop the lines of the opening itself, so a script's log
  // starts with its own events.
  void open(void (*layout)()) {
    scripted_build = layout;
    open_dialog(test_dialog, scripted_handler);
    windows.run_there([] {});
    scripted_log.clear();
  }
  // The centre of a control, on the screen.
  void centre(int32_t control, int32_t& x, int32_t& y) {
    // The control must exist, as a missing id gives a null record here. The halves are offsets
    // inside the control, which point_at turns into a screen point: button 2 gives (30, 10), then
    // 20 + 2 + 10 + 30 = 62 and 20 + 22 + 30 + 10 = 82.
    windows.run_there([&] {
      control_record* c = control_of(test_dialog, control);
      x = c->x_size / 2;
      y = c->y_size / 2;
    });
    int32_t dx = x, dy = y;
    hands.point_at(test_dialog, control, dx, dy, x, y);
  }
  std::string controls() {
    std::string text;
    windows.run_there([&] { text = controls_text(test_dialog); });
    return text;
  }
  dialog_thread windows;
  user_input hands{windows};
};

struct input_case {
  const char* name;
  void (*layout)();
  void (*script)(DialogEvents& t);
  std::vector<std::string> expected;
};

// Scripts reach the fixture through these.
DialogEvents* current_test = nullptr;
void click_control(int32_t id) {
  int32_t x, y;
  current_test->centre(id, x, y);
  current_test->hands.click(x, y);
}

TEST_F(DialogEvents, InputScriptsGiveTheirHandlerEvents) {
  current_test = this;
  const input_case cases[] = {
      {"double click on a checkbox toggles twice", every_simple_control,
       [](DialogEvents& t) {
         int32_t x, y;
         t.centre(3, x, y);
         // Button 2 has the focus at the start, so the first click moves it to the checkbox and
         // logs "4 3 0"; the second finds it there and logs just the toggle.
         t.hands.click(x, y);
         t.hands.click(x, y);
       },
       {"4 3 0", "8 3", "8 3"}},
      {"press a button, move off, release inside", every_simple_control,
       [](DialogEvents& t) {
         int32_t x, y, tx, ty;
         t.centre(2, x, y);
         t.centre(1, tx, ty);
         t.hands.move(x, y);
         t.hands.button(x, y, true);
         // The pointer is now over text 1, yet the release still counts for the pressed button. In
         // the next case (600, 450) lies outside the dialog, and the release there gives no event.
         t.hands.move(tx, ty);
         t.hands.button(tx, ty, false);
       },
       {"7 2"}},
      {"press a button, leave the window, release", every_simple_control,
       [](DialogEvents& t) {
         int32_t x, y;
         t.centre(2, x, y);
         t.hands.move(x, y);
         t.hands.button(x, y, true);
         t.hands.move(600, 450);
         t.hands.button(600, 450, false);
       },
       {}},
      {"space on the focused button", every_simple_control,
       [](DialogEvents& t) {
         // A key press arrives as two records, the key and its character. The button shows as
         // pressed from here on, and its event comes with the release.
         t.hands.key(vk_space, true);
         t.hands.text(" ");
         EXPECT_NE(t.controls().find("button 2 10,30,60,20 \"Ok\" focus pressed"), std::string::npos);
         t.hands.key(vk_space, false);
       },
       {"7 2"}},
      {"shift+space release keeps the button pressed", every_simple_control,
       [](DialogEvents& t) {
         t.hands.key(vk_space, true);
         t.hands.text(" ");
         t.hands.key(vk_space, false, modifier_shift);
         EXPECT_NE(t.controls().find("\"Ok\" focus pressed"), std::string::npos);
       },
       {}},
      {"enter moves the focus", every_simple_control, [](DialogEvents& t) { t.hands.key(vk_return, true); },
       {"4 3 13"}},
      {"tab and shift+tab", every_simple_control,
       [](DialogEvents& t) {
         // The last number is the key code with flag bits: 524297 is 0x80000 + 9, and Shift adds
         // 0x10000, which makes 589833. The focus goes from 2 to 3, back to 2, then past text 1
         // and round the end to 6.
         t.hands.key(vk_tab, true);
         t.hands.key(vk_tab, true, modifier_shift);
         t.hands.key(vk_tab, true, modifier_shift);
       },
       {"4 3 524297", "4 2 589833", "4 6 589833"}},
      {"enter with a single focusable control", one_button, [](DialogEvents& t) { t.hands.key(vk_return, true); },
       {"4 2 13"}},
      {"tab among texts only", only_texts, [](DialogEvents& t) { t.hands.key(vk_tab, true); }, {}},
      {"escape and F1 go to the main window", every_simple_control,
       [](DialogEvents& t) {
         // Escape arrives as plain 27, while F1 has 0x80000 added, 524288 + 112 = 524400, and its
         // release a further 0x100000, giving 1572976.
         t.hands.key(vk_escape, true);
         t.hands.key(vk_f1, true);
         t.hands.key(vk_f1, false);
       },
       {"main key 27", "main key 524400", "main key 1572976"}},
      {"forward input: keys and a fine wheel", forwarding,
       [](DialogEvents& t) {
         int32_t x, y;
         t.centre(2, x, y);
         t.hands.key('A', true);
         // The wheel is passed on in whole steps of 120 and nothing carries over: 60 gives 0 and
         // -250 gives -2, where a kept 60 would leave -190 and give -1.
         t.hands.wheel(60, x, y);
         t.hands.wheel(-250, x, y);
       },
       {"main key 524353", "main wheel 0", "main wheel -2"}},
      {"radiobuttons of a group", every_simple_control,
       [](DialogEvents& t) {
         click_control(5);
         click_control(6);
         EXPECT_NE(t.controls().find("\"Two\" focus selected"), std::string::npos);
         // Radiobutton 5 has lost the focus, so if it were still selected its dump line would
         // contain exactly this text.
         EXPECT_EQ(t.controls().find("\"One\" selected"), std::string::npos);
       },
       {"4 5 0", "9 5", "4 6 0", "9 6"}},
      {"right click on a text while a window control has the focus", every_simple_control,
       [](DialogEvents& t) {
         int32_t x, y;
         t.hands.point_at(test_dialog, 4, 5, 6, x, y);
         t.hands.click(x, y);
         // The context line names control 4, which has the focus, and not the text under the
         // pointer. Its position is that of the pointer: 2 + 10 + 30 = 42 across and 22 + 10 + 8 =
         // 40 down.
         t.centre(1, x, y);
         t.hands.click(x, y, button_right);
       },
       // Window-relative (42, 54): control area (2, 22) + text (10, 10) + its centre (30, 8).
       {"26 4 5 6", "4 4 0", "23 4 5 6", "25 4 5 6", "29 4 0 42 40"}},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.layout);
    c.script(*this);
    windows.run_there([] {});
    std::vector<std::string> seen;
    // rfind at position 0 is a prefix test, so events with code 5 or 6 are left out while "4 5 0"
    // and "25 4 5 6" stay.
    for (const std::string& line : scripted_log.lines())
      if (line.rfind("5 ", 0) != 0 && line.rfind("6 ", 0) != 0) seen.push_back(line);
    EXPECT_EQ(seen, c.expected);
    close_dialog(test_dialog);
  }
}

TEST_F(DialogEvents, TheFrameDecidesWhatDragsSizesOrCloses) {
  open([] {
    every_simple_control();
    set_resize_border(4);
  });
  struct point_case {
    int32_t x, y;  // window-relative
    int64_t code;
  } with_border[] = {
      {0, 0, hit_top_left},      {239, 159, hit_bottom_right}, {120, 0, hit_top},  {0, 80, hit_left},
      {239, 80, hit_right},      {120, 159, hit_bottom},       {230, 10, hit_client},  // the close-box square
      {100, 10, hit_caption},    {200, 140, hit_caption},  // title, background
      {42, 40, hit_caption},  // a text control drags the window
      {42, 60, hit_client},   // a button
  };
  windows.run_there([&] {
    dialog_record* d = dialog_of(test_dialog);
    for (const point_case& p : with_border)
      EXPECT_EQ(dialog_nc_hit_test(*d, point_lparam(d->rect.left + p.x, d->rect.top + p.y)), p.code) << p.x << "," << p.y;
    // Without a border the two tested opposite corners drag the window, but the top right one lies
    // in the close-box square and stays client area. right and bottom are exclusive, hence the -
    // 1.
    d->resize_border = 0;
    EXPECT_EQ(dialog_nc_hit_test(*d, point_lparam(d->rect.left, d->rect.top)), hit_caption);
    EXPECT_EQ(dialog_nc_hit_test(*d, point_lparam(d->rect.right - 1, d->rect.bottom - 1)), hit_caption);
    EXPECT_EQ(dialog_nc_hit_test(*d, point_lparam(d->rect.right - 1, d->rect.top)), hit_client);
  });
  // Dragging from the close-box square moves nothing.
  window_rect before, after;
  windows.run_there([&] { before = dialog_of(test_dialog)->rect; });
  hands.move(before.right - 5, before.top + 5);
  hands.button(before.right - 5, before.top + 5, true);
  hands.move(before.right + 40, before.top + 45);
  hands.button(before.right + 40, before.top + 45, false);
  windows.run_there([&] { after = dialog_of(test_dialog)->rect; });
  EXPECT_EQ(after, before);
}

TEST_F(DialogEvents, TheCloseBoxAsksTheHandlerToClose) {
  open([] {
    every_simple_control();
    set_close_box(1);
  });
  window_rect r;
  windows.run_there([&] { r = dialog_of(test_dialog)->rect; });
  hands.click(r.right - 8, r.top + 10);
  windows.run_there([] {});
  std::vector<std::string> lines = scripted_log.lines();
  // Other events may be logged around it, so the close line is searched for. No react function is
  // set: the dialog closes without the handler doing anything.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 0"), lines.end());
  EXPECT_EQ(get_dialog_window(test_dialog), 0u);
}

TEST_F(DialogEvents, AMoveGoesThroughTheHandler) {
  // The window moves when the handler itself sets the proposed position. From a left edge of 20
  // the first step proposes 50, which is below 100, and the second 250, which is not.
  scripted_react = [](dialog_event& e) {
    if (e.code == dialog_event_move && e.data[3] < 100) set_dialog_position(e.data[3], e.data[4]);
  };
  open(every_simple_control);
  window_rect r;
  windows.run_there([&] { r = dialog_of(test_dialog)->rect; });
  // Dragged by its title: 30 to the right is accepted, then 200 more refused.
  hands.move(r.left + 50, r.top + 10);
  hands.button(r.left + 50, r.top + 10, true);
  hands.move(r.left + 80, r.top + 10);
  hands.move(r.left + 280, r.top + 10);
  hands.button(r.left + 280, r.top + 10, false);
  window_rect now;
  windows.run_there([&] { now = windows.system().rect(get_dialog_window(test_dialog)); });
  EXPECT_EQ(now.left, r.left + 30);
  EXPECT_EQ(now.top, r.top);
  EXPECT_EQ(now.width(), r.width());
}

bool dragging = false, drag_moved = false;

TEST_F(DialogEvents, AnItemDraggedOverAWindowControlIsOfferedAndDropped) {
  gui_main_hooks hooks = logging_main_hooks();
  hooks.item_drag_active = [] { return dragging; };
  hooks.item_drag_moved = [] { return drag_moved; };
  hooks.set_item_drag = [](bool active, bool moved) {
    dragging = active;
    drag_moved = moved;
  };
  hooks.set_drop_allowed = [](bool allowed) {
    if (allowed) scripted_log.add("main drop allowed");
  };
  set_gui_main_hooks(hooks);
  scripted_react = [](dialog_event& e) {
    if (e.code == dialog_event_drag_over) set_drag_cursor_flag();
  };
  open(every_simple_control);
  int32_t x, y;
  hands.point_at(test_dialog, 4, 3, 4, x, y);
  hands.button(600, 400, true);  // the drag began elsewhere, the button is held
  dragging = drag_moved = true;
  // The item is offered with event 12 twice and accepted both times before event 13 gives the
  // drop. The release also clears dragging, through the set_item_drag hook.
  hands.move(x, y);
  hands.button(x, y, false);
  windows.run_there([] {});
  std::vector<std::string> seen;
  for (const std::string& line : scripted_log.lines())
    if (line.rfind("5 ", 0) != 0 && line.rfind("6 ", 0) != 0) seen.push_back(line);
  // The handler's answer comes before its event's log line.
  EXPECT_EQ(seen, (std::vector<std::string>{"main drop allowed", "12 4", "24 4 3 4", "main drop allowed", "12 4",
                                            "13 4"}));
  EXPECT_FALSE(dragging) << "a left release ends the drag";
}

TEST_F(DialogEvents, TheFocusedDialogTakesItsActiveAlpha) {
  open([] {
    every_simple_control();
    set_transparency(200, 90);
  });
  windows.run_there([&] {
    dialog_record* d = dialog_of(test_dialog);
    EXPECT_EQ(windows.system().alpha(d->window), 200);
    EXPECT_EQ(d->current_alpha, 200);
    EXPECT_EQ(d->has_focus, 1);
  });
}

// Atomic because the test's thread changes it while the window thread reads it as the clock.
std::atomic<uint32_t> fake_now{5000};

TEST_F(DialogEvents, AfterADisplayChangeDialogsStayPutForThreeSeconds) {
  set_gui_clock([] { return fake_now.load(); });
  scripted_react = [](dialog_event& e) {
    if (e.code == dialog_event_move) set_dialog_position(e.data[3], e.data[4]);
  };
  open(every_simple_control);
  window_handle window = get_dialog_window(test_dialog);
  auto try_move = [&](int32_t x) {
    windows.run_there([&] { windows.system().set_window_pos(window, x, 30, 0, 0, placement_no_size); });
    int32_t left = 0;
    windows.run_there([&] { left = windows.system().rect(window).left; });
    return left;
  };
  // Sent, and so handled, while the clock still says 5000. Moves are then refused until more than
  // 3000 ms have passed: at 8000 one still is, at 8001 it reaches the handler.
  windows.run_there([&] { windows.system().send(window, msg_device_change, device_nodes_changed, 0); });
  scripted_log.clear();
  EXPECT_EQ(try_move(60), 20) << "refused at once";
  fake_now = 5000 + 3000;
  EXPECT_EQ(try_move(70), 20) << "refused at 3000 ms";
  EXPECT_TRUE(scripted_log.lines().empty()) << "no move event meanwhile";
  fake_now = 5000 + 3001;
  EXPECT_EQ(try_move(80), 80) << "accepted after 3000 ms";
  EXPECT_EQ(scripted_log.lines().front(), "2 0 80 30");
  set_gui_clock({});
}

TEST_F(DialogEvents, TheTimerFiresOnceAsEvent31) {
  scripted_react = [](dialog_event& e) {
    if (e.code == dialog_event_create) {
      set_timer(100000);
      set_timer(1);  // restarts it
    }
  };
  // Opens by hand rather than through open(), whose clear could throw away a timer line that came
  // before it.
  scripted_build = every_simple_control;
  open_dialog(test_dialog, scripted_handler);
  auto fired_count = [] {
    int count = 0;
    for (const std::string& line : scripted_log.lines()) count += line == "31 0";
    return count;
  };
  // Waits for the first firing, up to the deadline; the round trip then gives a second one a
  // chance to show before the count must be exactly 1.
  for (wait_deadline d; d.open() && fired_count() == 0;) std::this_thread::yield();
  windows.run_there([] {});
  const bool fired = fired_count() == 1;
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace tavrin
