/*
 * Checks how the main window's place and size are agreed between three parties: the operating
 * system's window, played by the null host, the stored outer rectangle and the event handler. A
 * change is first offered to the handler as an event, and it takes effect when the handler answers
 * by calling move_main_window or resize_main_window with the offered values. Events, stored
 * rectangles and placements use outer coordinates, while the host speaks of the client area, so
 * most numbers here differ by the frames. The later tests use the client's own handler and check
 * the title, the minimum size and the saved preferences.
 */
#include "client/core/main_window_placement.h"

#include <gtest/gtest.h>

#include "client/core/client_window_event.h"
#include "client/core/main_window_title.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "foundation/role.h"
#include "gui/dialogs.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/main_window_fixture.h"

namespace tavrin {
namespace {

// Cleared by a test to play a handler that refuses. SetUp sets it again, so a refusal does not
// carry over into the next test.
bool accept_changes = true;

// Accepts (or refuses) what is offered, as the client's handler does.
void placement_handler(const window_event& event) {
  // Recorded before the decision, so that refused offers can be counted too.
  received_events.push_back(event);
  if (!accept_changes) return;
  // Calling back with the offered position is the acceptance; returning without the call is the
  // refusal.
  if (event.kind == event_moved) move_main_window(event.x, event.y);
  if (event.kind == event_resized) resize_main_window(event.width, event.height);
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override { accept_changes = true; }
  // The null host's window: client (100, 100) 640 x 480, frames 1, 24 (title 23), 1, 1.
  main_window_on_null_host window{placement_handler};
};

TEST_F(Placement, TheFramesComeFromTheHost) {
  // The client area 100, 100 to 740, 580 grows by the frames: 1 to the left gives 99, 24 above
  // gives 76, and 1 to the right and below gives 741 and 581.
  EXPECT_EQ(stored_main_window_rect(), (window_rect{99, 76, 741, 581}));
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  get_window_frame_size(left, top, right, bottom);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(top, 24);
  EXPECT_EQ(right, 1);
  EXPECT_EQ(bottom, 1);
  int32_t width = 0, height = 0;
  get_main_client_size(width, height, false);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
}

TEST_F(Placement, ARefusedMoveLeavesTheWindowWhereItWas) {
  accept_changes = false;
  // A move asked for by the program is an offer as well. Refused, it leaves one event behind and
  // changes neither the stored rectangle nor the host's window.
  move_main_window(300, 200);
  ASSERT_EQ(received_events.size(), 1u);
  EXPECT_EQ(received_events[0].kind, uint32_t(event_moved));
  EXPECT_EQ(received_events[0].x, 300);
  EXPECT_EQ(stored_main_window_rect(), (window_rect{99, 76, 741, 581}));
  EXPECT_EQ(window.host.client_rect(), (host_rect{100, 100, 740, 580}));
  accept_changes = true;
  move_main_window(300, 200);
  EXPECT_EQ(stored_main_window_rect(), (window_rect{300, 200, 942, 705}));
  // The outer corner 300, 200 puts the client area at 301, 224, past the left frame of 1 and the
  // top frame of 24. The size stays 640 x 480.
  EXPECT_EQ(window.host.client_rect(), (host_rect{301, 224, 941, 704}));
}

TEST_F(Placement, AResizeOfTheOsWindowThatIsRefusedIsPutBack) {
  accept_changes = false;
  input_record resized = window.input(input_kind::resized, 500, 300);
  // The host's window changes before the record is pushed, because the system reports a resize
  // that has already happened. Refusing it therefore means setting the old size again.
  window.host.resize(500, 300);
  window.push(resized);
  ASSERT_EQ(received_events.size(), 1u);
  EXPECT_EQ(received_events[0].kind, uint32_t(event_resized));
  // The offer is the outer size: 500 + 1 + 1 = 502 wide and 300 + 24 + 1 = 325 high.
  EXPECT_EQ(received_events[0].width, 502);
  EXPECT_EQ(received_events[0].height, 325);
  EXPECT_EQ(window.host.client_rect(), (host_rect{100, 100, 740, 580})) << "the OS window is put back";
  // Inside the window system the main window sits at the origin and has the client size, wherever
  // the host's window is.
  EXPECT_EQ(window.system.rect(window.main), (window_rect{0, 0, 640, 480}));
}

TEST_F(Placement, AMoveOfTheOsWindowIsOfferedAndPutBackWhenRefused) {
  window.host.move_to(200, 150);
  window.push(window.input(input_kind::moved, 200, 150));
  ASSERT_EQ(received_events.size(), 1u);
  EXPECT_EQ(received_events[0].kind, uint32_t(event_moved));
  EXPECT_EQ(received_events[0].x, 199);
  EXPECT_EQ(received_events[0].y, 126);
  EXPECT_EQ(stored_main_window_rect(), (window_rect{199, 126, 841, 631}));
  received_events.clear();
  accept_changes = false;
  window.host.move_to(10, 30);
  window.push(window.input(input_kind::moved, 10, 30));
  EXPECT_EQ(received_events.size(), 1u);
  // A refusal returns to the last accepted place, 200, 150, not to the place where the window was
  // created.
  EXPECT_EQ(window.host.client_rect(), (host_rect{200, 150, 840, 630})) << "put back";
  EXPECT_EQ(stored_main_window_rect(), (window_rect{199, 126, 841, 631}));
}

TEST_F(Placement, RestoringAMinimisedWindowSendsBothEvents) {
  main_window_offer minimise{minimised_x, minimised_x, 160, 28, 0};
  offer_main_window_placement(minimise);
  // Minimising does not overwrite the stored rectangle, so it can serve as the place to restore
  // to. Restoring sends both a move and a resize although the numbers equal the stored ones;
  // offering the same again once restored sends nothing.
  window_rect stored = stored_main_window_rect();
  main_window_offer restore{stored.left, stored.top, stored.width(), stored.height(), 0};
  offer_main_window_placement(restore);
  ASSERT_EQ(received_events.size(), 3u);
  EXPECT_EQ(received_events[0].kind, uint32_t(event_minimised));
  EXPECT_EQ(received_events[1].kind, uint32_t(event_moved));
  EXPECT_EQ(received_events[1].x, 99);
  EXPECT_EQ(received_events[2].kind, uint32_t(event_resized));
  EXPECT_EQ(received_events[2].width, 642);
  received_events.clear();
  offer_main_window_placement(restore);
  EXPECT_TRUE(received_events.empty()) << "an unchanged rectangle sends nothing";
}

TEST_F(Placement, StoredPlacementsAreFittedToTheNearestMonitor) {
  // Each display is given as its full bounds followed by its work area: the first loses 40 rows at
  // the bottom, the second 30 at the top.
  window.host.set_displays({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3840, 1080}, {1920, 30, 3840, 1080}}});
  struct {
    int32_t x, y, width, height;
    window_rect fitted;
  } cases[] = {
      {-100, -100, 5000, 5000, {-1, -1, 1921, 1041}},  // the work area plus the frames
      {1800, 900, 650, 450, {1919, 631, 2569, 1081}},  // mostly on the second monitor
      {2000, 10, 650, 450, {2000, 29, 2650, 479}},
      {4000, 100, 300, 200, {3541, 100, 3841, 300}},
  };
  for (auto c : cases) {
    // The fit changes its arguments in place, hence the copies. In the second case 120 columns lie
    // on the first monitor and 530 on the second, so the second wins: the left edge becomes 1920 -
    // 1 = 1919, and the bottom is held at 1080 + 1 = 1081, which puts the top at 631. In the last
    // case the right edge is held at 3841, so a width of 300 starts at 3541.
    int32_t x = c.x, y = c.y, width = c.width, height = c.height;
    fit_rect_to_monitor(x, y, width, height);
    EXPECT_EQ((window_rect{x, y, x + width, y + height}), c.fitted) << c.x << "," << c.y;
  }
}

TEST_F(Placement, DockedDialogsMoveAndStretchWithTheWindow) {
  struct dialog_case {
    int32_t id;
    window_rect rect;  // main client coordinates
    bool resizable;
    window_rect after;
  } dialogs[] = {
      // Each side follows the nearer inside edge; a tie goes to the right and bottom.
      {60, {540, 100, 640, 200}, false, {640, 100, 740, 200}},  // against the right edge: moves right
      {61, {0, 300, 640, 350}, true, {0, 350, 740, 400}},       // both sides, resizable: stretches
      {62, {0, 360, 640, 400}, false, {100, 410, 740, 450}},    // both sides, fixed: moves with the right
      {63, {10, 10, 110, 60}, false, {10, 10, 110, 60}},        // near the top left: stays
      {64, {300, 420, 400, 480}, false, {400, 470, 500, 530}},  // nearer the bottom and the right
  };
  for (const dialog_case& d : dialogs) {
    open_dialog(d.id, window_handler_for(d.id));
    window_handle handle = get_dialog_window(d.id);
    // The record and the window have to agree before the resize, so both get the same rectangle.
    dialog_record_of(handle)->rect = d.rect;  // a dialog is kept where its record says
    window.system.set_window_pos(handle, d.rect.left, d.rect.top, d.rect.width(), d.rect.height(), 0);
    // A border other than zero is what makes a dialog resizable, and so decides between stretching
    // and moving when it touches both sides.
    dialog_record_of(handle)->resize_border = d.resizable ? 4 : 0;
  }
  window_rect stored = stored_main_window_rect();
  // The client area grows by 100 and 50. Dialog 64 is 300 from the left but 240 from the right and
  // touches the bottom, so it moves by the full 100 and 50; dialog 63, near the top left, does not
  // move.
  resize_main_window(stored.width() + 100, stored.height() + 50);
  for (const dialog_case& d : dialogs) {
    EXPECT_EQ(window.system.rect(get_dialog_window(d.id)), d.after) << d.id;
    close_dialog(d.id);
  }
  EXPECT_EQ(window.system.rect(window.main), (window_rect{0, 0, 740, 530}));
}

TEST_F(Placement, TheRendererSizeRaisesItsFlags) {
  // Cleared first, so that a flag found raised afterwards comes from the call.
  renderer_size.changed = false;
  renderer_size.second_changed = false;
  // A width of 0 is raised to 1 before it is kept. That is why the later call with 1 x 300 counts
  // as the same size: it raises the first flag again but not the second.
  pass_client_size_to_renderer(0, 300);
  EXPECT_EQ(renderer_size.width, 1);
  EXPECT_EQ(renderer_size.height, 300);
  EXPECT_TRUE(renderer_size.changed);
  EXPECT_TRUE(renderer_size.second_changed);
  renderer_size.changed = false;
  renderer_size.second_changed = false;
  pass_client_size_to_renderer(1, 300);
  EXPECT_TRUE(renderer_size.changed);
  EXPECT_FALSE(renderer_size.second_changed) << "the second copy changes only on a new size";
}

class TitleAndChatSize : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    // Preferences, window state and role are shared by the process. They are given known values
    // here, and the role is remembered so that TearDown can restore it.
    preferences = preferences_start_values();
    load_preferences(path("preferences.dat"));
    reset_client_window_state();
    saved_role = process_role;
  }
  void TearDown() override {
    process_role = saved_role;
    // Removes the server a test has put in the title, so the next title starts without an address.
    set_title_server("", 0);
    CacheFolder::TearDown();
  }
  uint8_t saved_role = 0;
};

TEST_F(TitleAndChatSize, TheTitleNamesTheServersWebAddress) {
  main_window_on_null_host window(client_window_event);
  process_role = role_full_client;
  set_title_status_connect();
  // Without a server the address is empty, and the title then ends after the version, with no
  // trailing separator.
  EXPECT_EQ(format_server_web_address(), "");
  update_main_window_title();
  EXPECT_EQ(window.host.title(), " - Connect - Tavrin v305.119");
  set_title_status(u"Verdant");
  struct {
    uint32_t port;
    const char* address;
  } cases[] = {{13000, "http://example.org"}, {14000, "http://example.org:14000"}};
  for (auto c : cases) {
    set_title_server("example.org", c.port);
    // Port 13000 is left out of the address; another port, such as 14000, is written after the
    // host name.
    EXPECT_EQ(format_server_web_address(), c.address);
    update_main_window_title();
    EXPECT_EQ(window.host.title(), std::string(" - Verdant - Tavrin v305.119 - ") + c.address);
  }
  process_role = role_chat;
  // The loop has left a server set. Going back to the connect status drops it, so the address
  // disappears from the title, and the chat role changes the program name.
  set_title_status_connect();
  update_main_window_title();
  EXPECT_EQ(window.host.title(), " - Connect - Ondavi v305.119") << "connect clears the server";
}

TEST_F(TitleAndChatSize, TheChatEditionRaisesSmallSizesTo400By150) {
  // The role is set before the window exists, so both its creation and the resize are handled as
  // the chat edition.
  process_role = role_chat;
  main_window_on_null_host window(client_window_event);
  // 300 x 100 inside is 302 x 125 outside, below the minimum in both directions, so the size is
  // raised to 400 x 150.
  window.host.resize(300, 100);
  window.push(window.input(input_kind::resized, 300, 100));
  // Outer 400 x 150 is a client area of 398 x 125 with the null host's frames.
  EXPECT_EQ(window.host.client_rect().width(), 398);
  EXPECT_EQ(window.host.client_rect().height(), 125);
  EXPECT_EQ(window.system.rect(window.main), (window_rect{0, 0, 398, 125}));
  // The preferences keep the outer size, not the client size of 398 x 125.
  EXPECT_EQ(int32_t(preference_u32(preference::window_width)), 400);
  EXPECT_EQ(int32_t(preference_u32(preference::window_height)), 150);
}

}  // namespace
}  // namespace tavrin
