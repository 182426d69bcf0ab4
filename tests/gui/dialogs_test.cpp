/*
 * Checks how dialogs open, receive notifications and close when the calls come from outside the
 * window thread, and how the registry tracks an id through these steps. Handlers run on the window
 * thread and write to a shared log. Open and close return after their events, so the log can be
 * read at once, while notifications are posted and have to be waited for. The tests of overlapping
 * calls block the window thread before the open, so that the create request stays queued.
 */
#include "gui/dialogs.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "gui/dialog_registry.h"
#include "tests/gui/dialog_thread.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

handler_log the_log;
std::thread::id window_thread_id;
bool ran_on_other_thread = false;

void log_event(dialog_event* event) {
  // Checked ahead of the filter, so it also covers events that are not logged. The result goes
  // into a flag that TearDown tests on the test's own thread.
  if (std::this_thread::get_id() != window_thread_id) ran_on_other_thread = true;
  // The lifecycle only: activation and focus events are another test's.
  if (event->code != dialog_event_create && event->code != dialog_event_close && event->code != dialog_event_notify)
    return;
  std::string line = std::to_string(event->dialog_id) + " " + std::to_string(event->code);
  if (event->code == dialog_event_notify) line += " " + std::to_string(event->data[1]);
  the_log.add(line);
}

// Closes itself on notification 1; the close event comes before the call returns.
void closing_handler(dialog_event* event) {
  log_event(event);
  if (event->code == dialog_event_notify && event->data[1] == 1) {
    // The close event re-enters this handler while the notification is still being handled. event
    // is read again afterwards, so it must outlive the window.
    close_this_dialog();
    the_log.add(std::to_string(event->dialog_id) + " closed");
  }
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    the_log.clear();
    window_thread_id = windows.id();
    ran_on_other_thread = false;
  }
  void TearDown() override { EXPECT_FALSE(ran_on_other_thread) << "a handler ran outside the window thread"; }
  // Everything posted before now has been handled.
  void round_trip() { windows.run_there([] {}); }
  dialog_thread windows;
};

TEST_F(Dialogs, OpenNotifyCloseFromAnotherThread) {
  open_dialog(5, log_event);
  EXPECT_EQ(the_log.lines(), (std::vector<std::string>{"5 0"})) << "open returns after the create event";
  window_handle first = get_dialog_window(5);
  EXPECT_NE(first, 0u);
  for (int32_t value : {-7, INT_MIN, INT_MAX, 0}) notify_dialog(5, value);
  EXPECT_EQ(the_log.wait_for(5),
            (std::vector<std::string>{"5 0", "5 30 -7", "5 30 " + std::to_string(INT_MIN),
                                      "5 30 " + std::to_string(INT_MAX), "5 30 0"}));
  close_dialog(5);
  EXPECT_EQ(the_log.lines().back(), "5 1") << "close returns after the close event";
  EXPECT_EQ(get_dialog_window(5), 0u);
  notify_dialog(5, 99);
  close_dialog(5);
  round_trip();
  // Six lines are the create, four notifications and the close. The round trip before the count
  // gives a message posted to the closed id time to show.
  EXPECT_EQ(the_log.lines().size(), 6u) << "a closed id gets nothing";
  // Open, close, open again works; the new window is another one.
  open_dialog(5, log_event);
  EXPECT_NE(get_dialog_window(5), 0u);
  EXPECT_NE(get_dialog_window(5), first);
  close_dialog(5);
}

TEST_F(Dialogs, CloseWhileTheOpenIsInFlightRefusesTheWindow) {
  windows.block();
  // The open waits for its window, which the blocked thread cannot make yet, so it needs a thread
  // of its own. Closing once the registry entry exists turns the pending open into a cancellation:
  // opening goes to 0 and cancel_count to 1.
  std::thread opener([] { open_dialog(7, log_event); });
  for (wait_deadline d; d.open() && !the_dialog_registry().entry(7);) std::this_thread::yield();
  close_dialog(7);
  auto entry = the_dialog_registry().entry(7);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->opening, 0);
  EXPECT_EQ(entry->cancel_count, 1);
  windows.release();
  opener.join();
  EXPECT_TRUE(the_log.lines().empty()) << "the handler never sees the refused window";
  EXPECT_FALSE(the_dialog_registry().entry(7)) << "the entry is gone";
  EXPECT_EQ(get_dialog_window(7), 0u);
}

TEST_F(Dialogs, ReopenBeforeTheFirstWindowIsMadeKeepsTheSecond) {
  windows.block();
  std::thread first([] { open_dialog(8, log_event); });
  for (wait_deadline d; d.open() && !the_dialog_registry().entry(8);) std::this_thread::yield();
  close_dialog(8);
  std::thread second([] { open_dialog(8, log_event); });
  // close_dialog has already set opening to 0, so a 1 here comes from the second open. Two create
  // requests then wait with one cancellation: the first window made uses it up and is refused, the
  // second stays.
  auto reopened = [] {
    auto entry = the_dialog_registry().entry(8);
    return entry && entry->opening == 1;
  };
  for (wait_deadline d; d.open() && !reopened();) std::this_thread::yield();
  windows.release();
  first.join();
  second.join();
  EXPECT_EQ(the_log.lines(), (std::vector<std::string>{"8 0"}));
  EXPECT_NE(get_dialog_window(8), 0u);
  auto entry = the_dialog_registry().entry(8);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->cancel_count, 0);
  close_dialog(8);
}

TEST_F(Dialogs, CloseThisDialogRunsTheCloseEventBeforeItReturns) {
  open_dialog(9, closing_handler);
  notify_dialog(9, 1);
  EXPECT_EQ(the_log.wait_for(4), (std::vector<std::string>{"9 0", "9 30 1", "9 1", "9 closed"}));
  EXPECT_EQ(get_dialog_window(9), 0u);
}

TEST_F(Dialogs, AWindowDestroyedOtherwiseLeavesTheRegistry) {
  open_dialog(11, log_event);
  window_handle window = get_dialog_window(11);
  ASSERT_NE(window, 0u);
  // If the registry kept the id after this, the open below would stop the program with the
  // "already open" error.
  windows.run_there([&] { windows.system().destroy_window(window); });
  EXPECT_EQ(get_dialog_window(11), 0u);
  open_dialog(11, log_event);
  EXPECT_NE(get_dialog_window(11), 0u);
  close_dialog(11);
}

TEST_F(Dialogs, ANewDialogTakesTheDefaultsAndIsShown) {
  dialog_record copy;
  open_dialog(12, log_event);
  windows.run_there([&] {
    window_handle window = get_dialog_window(12);
    // Copied on the window thread, so that the values can be compared after the close without
    // touching the live record.
    copy = *dialog_record_of(window);
    EXPECT_TRUE(windows.system().visible(window));
    EXPECT_EQ(windows.system().active_window(), window);
    EXPECT_EQ(current_dialog(), nullptr) << "no dialog is current outside its messages";
  });
  close_dialog(12);
  EXPECT_EQ(copy.id, 12);
  EXPECT_EQ(copy.show_cmd, 5);
  EXPECT_EQ(copy.border_width, 2);
  EXPECT_EQ(copy.title_height, 20);
  EXPECT_STREQ(copy.title_font.name, "Tahoma");
  EXPECT_EQ(copy.title_font.height, 16);
  EXPECT_STREQ(copy.default_font.name, "Microsoft Sans Serif");
  EXPECT_EQ(copy.default_font.height, 12);
  EXPECT_EQ(copy.frame_colors[2], 0xFF8080u);
  EXPECT_EQ(copy.control_colors[2], 0xC0C0C0u);
  EXPECT_EQ(copy.background_color, 0xC0C0C0u);
  EXPECT_EQ(copy.alpha_active, 255);
  EXPECT_EQ(copy.alpha_inactive, 165);
  EXPECT_EQ(copy.insert_mode_default, 1);
}

TEST(DialogRegistry, StepsFollowTheEntryStates) {
  dialog_registry registry;
  EXPECT_EQ(registry.take_window(1), 0u) << "no entry";
  registry.begin_open(1);
  EXPECT_EQ(registry.window_of(1), 0u) << "opening";
  EXPECT_TRUE(registry.window_created(1, 77));
  EXPECT_EQ(registry.window_of(1), 77u);
  EXPECT_EQ(registry.take_window(1), 77u);
  EXPECT_FALSE(registry.entry(1));
  // Two cancelled opens, then one live open: two refusals, then a window.
  registry.begin_open(2);
  // Taking the window of an id that is still opening returns 0 and counts one cancellation.
  // Refusals go by that count and not by which open made the window: 80 and 81 use up the two, and
  // 82 is kept.
  EXPECT_EQ(registry.take_window(2), 0u);
  registry.begin_open(2);
  EXPECT_EQ(registry.take_window(2), 0u);
  registry.begin_open(2);
  EXPECT_FALSE(registry.window_created(2, 80));
  EXPECT_FALSE(registry.window_created(2, 81));
  EXPECT_TRUE(registry.window_created(2, 82));
  EXPECT_EQ(registry.window_of(2), 82u);
  // window_gone removes only the window it names.
  registry.window_gone(2, 81);
  EXPECT_EQ(registry.window_of(2), 82u);
  registry.window_gone(2, 82);
  EXPECT_FALSE(registry.entry(2));
}

TEST(DialogRegistryDeathTest, OpeningAnOpenIdIsAProgramError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dialog_registry registry;
  registry.begin_open(3);
  // The fatal call runs in a child process, so the registry here stays as it was and
  // window_created can still complete the open below.
  EXPECT_DEATH(registry.begin_open(3), "dialog 3 is already open");
  EXPECT_TRUE(registry.window_created(3, 5));
  EXPECT_DEATH(registry.begin_open(3), "dialog 3 is already open");
  EXPECT_DEATH(registry.window_created(4, 5), "dialog 4 without an open");
}

TEST(GuiFatalErrorDeathTest, ShowsTheFormattedTextThenStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(gui_fatal_error("control %d overlaps control %d", 3, 4),
               "Gui - Fatal Error: control 3 overlaps control 4\n");
  EXPECT_DEATH(require_current_dialog(), "Gui - Fatal Error: this function must be called within a dialog handler");
  // The text is cut to 1023 bytes.
  std::string long_text(1500, 'x');
  // The newline in the pattern fixes the length: exactly 1023 characters must stand between the
  // prefix and the line's end, though 1500 were passed.
  EXPECT_DEATH(gui_fatal_error_text(long_text), "Gui - Fatal Error: " + std::string(1023, 'x') + "\n");
}

}  // namespace
}  // namespace tavrin
