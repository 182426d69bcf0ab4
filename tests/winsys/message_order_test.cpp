// The order of the messages a scenario produces, one row per scenario, the
// expected log as data. Dialog "a" lies at (100, 100)-(300, 250) and "b" at
// (350, 100)-(550, 250); both have a 20-pixel caption band.
#include <functional>
#include <gtest/gtest.h>

#include "tests/support/winsys_harness.h"

namespace tavrin {
namespace {

// The name becomes the test's name, so it must be unique and made of letters, digits or
// underscores. The expected lines must match the whole log, in order.
struct order_row {
  const char* name;
  std::function<void(winsys_harness&)> script;
  std::vector<std::string> expected;
};

constexpr window_rect rect_a{100, 100, 300, 250};
constexpr window_rect rect_b{350, 100, 550, 250};

// b is opened last and so is the topmost and active window; draining and clearing keeps the
// opening messages out of the log.
void open_both(winsys_harness& h) {
  h.open("a", rect_a);
  h.open("b", rect_b);
  h.drain();
  h.log.clear();
}

const order_row rows[] = {
    {"ClickOnInactiveDialogActivatesItThenPresses",
     [](winsys_harness& h) {
       open_both(h);
       // Hit tests log screen positions, button messages log positions from the window's corner:
       // 150 - 100 = 50, caption band included. The activation and focus messages come before the
       // press, and the second hit test belongs to the release.
       h.click(150, 150);
     },
     {"a nc_hit_test 150,150", "b nc_activate 0 a", "b activate 0 a", "a nc_activate 1 b", "a activate 2 b",
      "b kill_focus a", "a set_focus b", "a set_cursor 1", "a lbutton_down 50,50", "a nc_hit_test 150,150",
      "a set_cursor 1", "a lbutton_up 50,50"}},
    {"DoubleClickIsDownUpDoubleUp",
     [](winsys_harness& h) {
       h.open("a", rect_a);
       h.drain();
       h.log.clear();
       h.click(150, 150);
       h.drain();
       // The second click comes 200 ms later and one pixel away, which still pairs. Each click is
       // drained before the clock moves on.
       h.clock_ms += 200;
       h.click(151, 151);
       h.drain();
       h.clock_ms += 600;  // too late for a third to pair with the second
       h.click(151, 151);
       h.drain();
       std::erase_if(h.log, [](const std::string& l) { return l.find("hit_test") != std::string::npos ||
                                                              l.find("set_cursor") != std::string::npos; });
     },
     {"a lbutton_down 50,50", "a lbutton_up 50,50", "a lbutton_double_click 51,51", "a lbutton_up 51,51",
      "a lbutton_down 51,51", "a lbutton_up 51,51"}},
    {"KeyWithRepeatThreeThenCharacters",
     [](winsys_harness& h) {
       h.open("a", rect_a);
       h.drain();
       h.log.clear();
       // This key gives no character of its own: char 97 comes from the typed text below, so its
       // repeat count is 1, not 3. Key codes are logged in hexadecimal, characters in decimal.
       h.key('A', 0, 3);
       h.type("a\xC3\xA9");        // a, then é as composed by a dead key
       h.key('C', modifier_ctrl);  // Ctrl+C types character 3
       h.key(0x0D);                // Enter types CR
       h.key_up(0x0D);
       h.key(0x1B);
       h.key('X', modifier_alt);   // Alt makes system keys and no character
     },
     {"a key_down 41 r3 s0", "a char 97 r1", "a char 233 r1", "a key_down 43 r1 s0", "a char 3 r1",
      "a key_down 0D r1 s0", "a char 13 r1", "a key_up 0D r1 s0", "a key_down 1B r1 s0", "a char 27 r1",
      "a sys_key_down 58 r1 s0"}},
    {"ActivationMainDialogOtherProgramBack",
     [](winsys_harness& h) {
       // The log is not cleared here, so taking over from the main window is part of the expected
       // lines. Losing the focus to another program names window 0, and regaining it activates a
       // again, not main.
       h.open("a", rect_a);
       h.drain();
       h.focus(false);
       h.drain();
       h.focus(true);
     },
     {"a create", "main nc_activate 0 a", "main activate 0 a", "a nc_activate 1 main", "a activate 1 main",
      "main kill_focus a", "a set_focus main", "a paint", "a nc_activate 0 0", "a activate 0 0", "a kill_focus 0",
      "a nc_activate 1 0", "a activate 1 0", "a set_focus 0"}},
    {"PostedThenPaintThenTimer",
     [](winsys_harness& h) {
       window_handle a = h.open("a", rect_a);
       h.drain();
       h.log.clear();
       // Set up in the reverse of the expected order: the timer is due and the paint pending
       // before the post is made, yet the post runs first and the timer last.
       h.system.set_timer(a, 7, 100);
       h.clock_ms += 100;
       h.system.invalidate(a);
       h.system.post(a, msg_user + 1, 0, 42);
     },
     {"a user+1 42", "a paint", "a timer 7"}},
    {"SendFromOwnProcedureRunsInline",
     [](winsys_harness& h) {
       h.open("a", rect_a, [&h](window_handle w, uint32_t m, uint64_t, int64_t) -> std::optional<int64_t> {
         if (m != msg_user + 1) return std::nullopt;
         // The reply is logged after user+2's own line, which shows that the send ran nested
         // inside user+1 instead of waiting in the queue.
         int64_t result = h.system.send(w, msg_user + 2, 0, 5);
         h.log.push_back("a sent returned " + std::to_string(result));
         return 0;
       });
       h.drain();
       h.log.clear();
       h.system.post(h.system.z_order().front(), msg_user + 1, 0, 1);
     },
     {"a user+1 1", "a user+2 5", "a sent returned 0"}},
    {"MoveOfferedAndRefusedKeepsTheRectangle",
     [](winsys_harness& h) {
       h.open("a", rect_a, [&h](window_handle w, uint32_t m, uint64_t, int64_t l) -> std::optional<int64_t> {
         if (m != msg_window_pos_changing) return std::nullopt;
         // lparam carries the placement's address, and what the handler leaves in it decides the
         // move: here the old corner, so no pos_changed follows.
         auto* placement = reinterpret_cast<window_placement*>(l);
         window_rect r = h.system.rect(w);
         placement->x = r.left;  // refused: the stored position is written back
         placement->y = r.top;
         return 0;
       });
       h.drain();
       h.log.clear();
       // 5 pixels below the top edge. The drag goes 30 right and 20 down, so the position offered
       // is 130,120.
       h.press(150, 105);  // caption band
       h.move(180, 125);
       h.release(180, 125);
       h.drain();
       std::erase_if(h.log, [](const std::string& l) { return l.find("set_cursor") != std::string::npos; });
       h.log.push_back(h.system.rect(h.system.z_order().front()) == rect_a ? "rect kept" : "rect moved");
     },
     {"a nc_hit_test 150,105", "a nc_lbutton_down 2 150,105", "a pos_changing 130,120 200x150", "rect kept"}},
    {"MoveOfferedAndAcceptedMovesTheWindow",
     [](winsys_harness& h) {
       h.open("a", rect_a);
       h.drain();
       h.log.clear();
       h.press(150, 105);
       h.move(180, 125);
       h.release(180, 125);
       h.drain();
       std::erase_if(h.log, [](const std::string& l) { return l.find("set_cursor") != std::string::npos; });
       window_rect r = h.system.rect(h.system.z_order().front());
       h.log.push_back("at " + std::to_string(r.left) + "," + std::to_string(r.top));
     },
     {"a nc_hit_test 150,105", "a nc_lbutton_down 2 150,105", "a pos_changing 130,120 200x150", "a pos_changed",
      "at 130,120"}},
    {"MouseLeaveWhenThePointerGoesToAnotherWindow",
     [](winsys_harness& h) {
       window_handle a = h.open("a", rect_a);
       h.drain();
       h.system.track_mouse_leave(a);
       h.log.clear();
       h.move(400, 400);  // over the main window
       h.drain();
       std::erase_if(h.log, [](const std::string& l) { return l.rfind("a ", 0) != 0; });
     },
     {"a mouse_leave"}},
    {"DisplayChangeReachesEveryWindow",
     [](winsys_harness& h) {
       open_both(h);
       // One record from the host reaches each window in turn, topmost first.
       input_record r;
       r.kind = input_kind::displays_changed;
       h.host.push_input(r);
     },
     {"b device_change 7", "a device_change 7", "main device_change 7"}},
};

class MessageOrder : public ::testing::TestWithParam<order_row> {};

// Each row gets its own harness. The drain here runs what the script left queued, so a script that
// filters or adds log lines has to drain before doing so.
TEST_P(MessageOrder, LogMatches) {
  winsys_harness h;
  GetParam().script(h);
  h.drain();
  EXPECT_EQ(h.log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, MessageOrder, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<order_row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavrin
