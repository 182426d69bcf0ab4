// The Webcams window (dialog 38) under the null window host, fed through the
// display module as the webcam sessions and the capture feed it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/core/avatar_info_cache.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "server/core/avatar_name.h"
#include "tests/ui/ui_fixture.h"
#include "ui/webcam_view_queue.h"
#include "ui/webcams_window.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_session_table.h"
#include "webcam/display/webcam_display.h"

namespace tavrin {
namespace {

// Drives the webcam display calls the way sessions do and checks what reaches the window or the
// client event queue. Preparing a view, showing a picture and removing a view are posted as
// messages, which the window takes only when its queue is drained, so the tests drain through
// settle() or views() before they look at window state. Preferences, the own session id, the
// capture flag and both queues are globals shared by the tests. The fixture therefore resets them
// on each side of a test and ends the own-picture thread before the windows go.
const std::filesystem::path webcam_goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/webcam/display/goldens";

constexpr uint16_t own = 7;

// Polls once per millisecond, so a condition that stays false costs at least two minutes before
// the last check decides. The condition runs on the calling thread and may itself do work, such as
// draining the window.
template <class Condition>
bool wait_until(Condition done) {
  for (int i = 0; i < 120000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A picture of w x h: a diagonal gradient in the given hue.
rgba_image gradient(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue) {
  rgba_image picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(size_t(y) * width + x) * 4];
      // Shade starts at 96 and stays below 255, since x + y is at most width + height - 2. In a 4
      // x 2 picture the corners get 96 and 96 + 4 * 159 / 6 = 202.
      uint32_t shade = 96 + (x + y) * 159 / (width + height);
      p[0] = uint8_t(red * shade / 255);
      p[1] = uint8_t(green * shade / 255);
      p[2] = uint8_t(blue * shade / 255);
      p[3] = 255;
    }
  return picture;
}

// Stores both names in the avatar info cache, the previous one 52 bytes after the current one. The
// copies check no length, so both names must fit the record's name field.
void learn_avatar_name(uint16_t session, const std::u16string& current, const std::u16string& previous) {
  avatar_info_record record;
  record.avatar = session;
  avatar_name_record names[2];
  std::copy(current.begin(), current.end(), names[0].name.begin());
  std::copy(previous.begin(), previous.end(), names[1].name.begin());
  names[0].write(record.info.names.data());
  names[1].write(record.info.names.data() + 52);
  // One hold of the lock covers the lookup and the write, so the choice between update and insert
  // still fits the cache when it is carried out.
  std::lock_guard<std::mutex> hold(info_cache_lock());
  if (find_avatar_info_record(session))
    update_avatar_info_record(record);
  else
    insert_avatar_info_record(record);
}

class WebcamsWindow : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    preferences = preferences_start_values();
    load_preferences((folder_ / "preferences.dat").string());
    // The fixed size and place are written after the load, so nothing the load brings in can
    // replace them.
    put_u32le(&preferences[preference::window_width], 1200);
    put_u32le(&preferences[preference::window_height], 800);
    put_u32le(&preferences[preference::webcams_window_x], 700);
    put_u32le(&preferences[preference::webcams_window_y], 100);
    save_preferences();
    own_session_id = own;
    webcam_capture_running = false;
    bind_webcam_display();
    // Several tests expect an exact number of messages or events, so leftovers from setting up are
    // thrown away here.
    discard_webcam_window_messages();
    take_client_events();
    take_stand_in_calls();
  }
  void TearDown() override {
    close_all();
    // The flag is cleared before the wake: a thread woken while it still reads true would have no
    // reason to end. The wait's result is ignored, so tearing down goes on even after a timeout.
    webcam_capture_running = false;
    wake_webcam_viewer();
    wait_until([] { return !own_picture_thread_runs(); });
    discard_webcam_window_messages();
    take_client_events();
    WindowFolder::TearDown();
  }
  // Lets the window take what was posted.
  void settle() {
    windows.run_there([&] { windows.system().drain(); });
  }
  // Drains and copies within one visit to the window's side, so the copy reflects all that was
  // posted before the call. It is a snapshot: call again after a click or a notice.
  std::vector<webcam_view> views() {
    std::vector<webcam_view> copy;
    windows.run_there([&] {
      windows.system().drain();
      copy = current_webcam_views();
    });
    return copy;
  }
  bool window_open() {
    std::vector<int32_t> ids = open_ids();
    return std::find(ids.begin(), ids.end(), webcams_window_id) != ids.end();
  }
  // dx and dy count from the corner of the views control; point_at turns them into the x and y
  // that the move, press and release share.
  void click_view(int32_t dx, int32_t dy, uint8_t button) {
    user_input user(windows);
    int32_t x = 0, y = 0;
    user.point_at(webcams_window_id, webcam_views_control, dx, dy, x, y);
    user.move(x, y);
    user.button(x, y, true, button);
    user.button(x, y, false, button);
  }
};

TEST_F(WebcamsWindow, AboveAvatarsPicturesBecomeClientEventsAndNoWindowOpens) {
  preferences[preference::webcams_above_avatars] = 1;
  prepare_webcam_peer_window(12);
  show_webcam_image(12, gradient(4, 2, 255, 0, 0), 3);
  update_webcam_peer_window(12);
  EXPECT_FALSE(window_open());
  EXPECT_TRUE(take_webcam_window_messages().empty());
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_webcam_picture);
  EXPECT_EQ(events[0].session, 12);
  rgba_image picture;
  int32_t connection = -1;
  ASSERT_TRUE(read_webcam_picture_event(events[0].data, picture, connection));
  EXPECT_EQ(connection, 3);
  EXPECT_EQ(picture.pixels, gradient(4, 2, 255, 0, 0).pixels);
}

TEST_F(WebcamsWindow, ASavedPlaceOverThePeopleWindowMovesBesideIt) {
  struct row {
    int32_t x, y;
    int32_t expected_x, expected_y;
  };
  // The people window keeps its start size, 400 x 240.
  const row rows[] = {{100, 50, 400, 0}, {449, 239, 400, 0}, {450, 50, 450, 50}, {100, 240, 100, 240}};
  // The rows sit on both sides of each limit: x 449 is moved to 400 while 450 stays, and at x 100
  // a y of 50 is moved while 240 stays.
  for (const row& r : rows) {
    put_u32le(&preferences[preference::webcams_window_x], uint32_t(r.x));
    put_u32le(&preferences[preference::webcams_window_y], uint32_t(r.y));
    prepare_webcam_peer_window(12);
    int32_t left = 0, top = 0;
    windows.run_there([&] {
      windows.system().drain();
      dialog_record* dialog = dialog_of(webcams_window_id);
      // A failed assertion leaves only the lambda. left then remains 0, which no row expects, so
      // the check below still fails.
      ASSERT_NE(dialog, nullptr);
      left = dialog->rect.left;
      top = dialog->rect.top;
    });
    EXPECT_EQ(left, r.expected_x) << r.x << ", " << r.y;
    EXPECT_EQ(top, r.expected_y) << r.x << ", " << r.y;
    // Closed so that the next row opens a new window, which has to place itself from that row's
    // preferences.
    close_dialog(webcams_window_id);
  }
}

TEST_F(WebcamsWindow, ClicksDoubleAndHalveAViewWithinOneToEightAndSetTheAskedQuality) {
  // Dragged far off the main window: a 9 x 9 mosaic.
  put_u32le(&preferences[preference::webcams_window_x], 1300);
  prepare_webcam_peer_window(12);
  show_webcam_image(12, gradient(160, 90, 0, 255, 0), 5);
  settle();
  EXPECT_EQ(webcam_view_params_of(5).scale, 1);
  EXPECT_EQ(webcam_view_params_of(5).quality, 70);

  struct step {
    uint8_t button;
    int32_t y;  // in the control; a view of f answers between 10 (f - 1) and its height - 10 (f - 1) - 21
    int32_t f_after;
  };
  // The same y can hit or miss depending on f. With cells 111 high, a view of 1 answers from 0 to
  // 90, so 40 hits and 100 does not. A view of 8 answers only from 70, so 40 misses and 100 hits,
  // which is why the last step halves 8 to 4.
  const step steps[] = {
      {button_right, 40, 1},   // at 1 already
      {button_left, 100, 1},   // on the caption strip
      {button_left, 40, 2},  {button_left, 40, 4}, {button_left, 40, 8},
      {button_left, 100, 8},   // at 8 already
      {button_right, 40, 8},   // inside the margin of a view of 8
      {button_right, 100, 4},
  };
  for (const step& s : steps) {
    click_view(60, s.y, s.button);
    std::vector<webcam_view> now = views();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].f, s.f_after) << "click at y " << s.y;
    // An x of -1 marks a hidden view, so this also checks that even a view of 8 finds room in the
    // 9 x 9 mosaic.
    EXPECT_GE(now[0].x, 0);
  }
  // Another picture on connection 5 goes through after the clicks, and the parameters read for
  // that connection must now follow the view's f of 4 instead of 1.
  show_webcam_image(12, gradient(160, 90, 0, 255, 0), 5);
  settle();
  EXPECT_EQ(webcam_view_params_of(5).scale, 4);
  EXPECT_EQ(webcam_view_params_of(5).quality, 80);
}

TEST_F(WebcamsWindow, AViewTooLargeForTheMosaicHidesAndComesBackAtHalfItsSize) {
  // Right of the middle of a 1200 x 800 main window: 9 columns of 800 / 111 = 7 rows.
  prepare_webcam_peer_window(12);
  // The view has to exist before it can be clicked, so the posted preparation is taken first.
  settle();
  click_view(60, 40, button_left);
  click_view(60, 40, button_left);
  ASSERT_EQ(views()[0].f, 4);
  // This click asks for 8, which needs more rows than there are. The view is hidden and its f is
  // already back at 4, but it gets a place again only at the next layout, which notice 100 brings
  // about.
  click_view(60, 40, button_left);
  std::vector<webcam_view> now = views();
  EXPECT_EQ(now[0].x, -1) << "8 x 8 cells do not fit 7 rows";
  EXPECT_EQ(now[0].f, 4);
  notify_dialog(webcams_window_id, 100);
  now = views();
  EXPECT_EQ(now[0].x, 0);
  EXPECT_EQ(now[0].width, 4 * webcam_cell_width);
}

TEST_F(WebcamsWindow, RemovingTheLastViewClosesTheWindowAndStopsTheWebcams) {
  prepare_webcam_peer_window(12);
  prepare_webcam_peer_window(13);
  show_webcam_image(99, gradient(8, 8, 0, 0, 255), 4);  // no view: dropped
  settle();
  EXPECT_EQ(views().size(), 2u);
  update_webcam_peer_window(12);
  // Without this drain the removal of 12 might still be queued, and finding the window open would
  // prove nothing.
  settle();
  EXPECT_TRUE(window_open());
  update_webcam_peer_window(13);
  ASSERT_TRUE(wait_until([&] { return !window_open(); }));
  std::vector<client_event> events = take_client_events();
  // A single event for two removals shows that taking away 12, while 13 remained, asked for no
  // stop.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_stop_seeing_webcams);
  EXPECT_EQ(events[0].session, own);
  EXPECT_EQ(window_open_flag(webcams_window_id).load(), 0);
}

TEST_F(WebcamsWindow, TheOwnViewComesFirstAndRunsTheOwnPictureThreadUntilTheCaptureStops) {
  // Set before the own view is prepared, because the thread started for that view runs only as
  // long as the capture does.
  webcam_capture_running = true;
  prepare_webcam_peer_window(12);
  prepare_webcam_peer_window(own);
  std::vector<webcam_view> now = views();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_TRUE(now[0].own);
  EXPECT_EQ(now[0].session, own);
  EXPECT_TRUE(own_picture_thread_runs());

  webcam_capture_running = false;
  wake_webcam_viewer();
  ASSERT_TRUE(wait_until([] { return !own_picture_thread_runs(); }));
  // Each poll drains the window through views(), so the removal posted by the ending thread is
  // taken whenever it arrives.
  ASSERT_TRUE(wait_until([&] { return views().size() == 1; })) << "the thread removed the own view";
  EXPECT_EQ(views()[0].session, 12);
}

TEST_F(WebcamsWindow, TheDispositionCommandsSwitchBetweenTheWindowAndAboveTheAvatars) {
  webcam_capture_running = true;
  EXPECT_TRUE(run_webcam_display_command(command_webcams_in_window));
  EXPECT_FALSE(webcams_above_avatars());
  std::vector<webcam_view> now = views();
  ASSERT_EQ(now.size(), 1u) << "the webcam is on: the own view is prepared";
  EXPECT_TRUE(now[0].own);
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_stop_seeing_webcams);

  EXPECT_TRUE(run_webcam_display_command(command_webcams_above_avatars));
  EXPECT_TRUE(webcams_above_avatars());
  EXPECT_FALSE(window_open());
  EXPECT_EQ(preferences[preference::webcams_above_avatars], 1);
  // A number that is not one of the display commands is refused with false.
  EXPECT_FALSE(run_webcam_display_command(2100));

  // The own-picture thread reads the role: it ends before the role changes.
  webcam_capture_running = false;
  wake_webcam_viewer();
  ASSERT_TRUE(wait_until([] { return !own_picture_thread_runs(); }));
  // The role is global and is put back at the end of the test. Only EXPECT checks stand in
  // between, and those do not return early, so a failure cannot leave the chat role to later
  // tests.
  process_role = role_chat;
  set_webcams_above_avatars(true);
  EXPECT_FALSE(webcams_above_avatars()) << "the chat edition shows webcams in the window only";
  EXPECT_EQ(preferences[preference::webcams_above_avatars], 0);
  process_role = role_full_client;
}

TEST_F(WebcamsWindow, TenThousandPostsNotifyTheWindowOncePer1024) {
  // The scripted dialog stands in for a window that never drains.
  size_t logged_before = scripted_log.lines().size();
  scripted_build = nullptr;
  scripted_react = nullptr;
  open_dialog(webcams_window_id, scripted_handler);
  take_webcam_window_messages();  // as a drain does: the count starts from 0
  for (int i = 0; i < 10000; ++i) show_webcam_image(12, rgba_image{}, 1);
  settle();
  size_t notices = 0;
  std::vector<std::string> lines = scripted_log.lines();
  for (size_t i = logged_before; i < lines.size(); ++i)
    if (lines[i] == "30 0 10000") ++notices;
  // The first post notifies as well as each 1024th after it: 10000 / 1024 gives 9 full steps, plus
  // the first makes 10.
  EXPECT_EQ(notices, 10u);
  // Nothing is dropped while the window does not drain; posts for a session without a view are
  // still queued.
  EXPECT_EQ(take_webcam_window_messages().size(), 10000u);
  close_dialog(webcams_window_id);
}

TEST_F(WebcamsWindow, AMosaicOfThreeCaptionedViews) {
  learn_avatar_name(own, u"Me", u"");
  learn_avatar_name(12, u"Alice", u"Ally");
  learn_avatar_name(13, u"Bob", u"");
  prepare_webcam_peer_window(12);
  prepare_webcam_peer_window(13);
  // Prepared last on purpose: the own view must still come out first, with the others in the order
  // they were prepared.
  prepare_webcam_peer_window(own);
  show_webcam_image(12, gradient(160, 90, 255, 120, 40), 1);
  show_webcam_image(13, gradient(120, 90, 60, 200, 255), 2);
  show_webcam_image(own, gradient(160, 120, 120, 255, 120), 0);
  settle();
  notify_dialog(webcams_window_id, 100);  // lay out and draw now rather than at the timer
  std::vector<webcam_view> now = views();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].name, u"Me");
  // A previous name follows in brackets only if there is one, so the empty one of the own avatar
  // leaves plain "Me".
  EXPECT_EQ(now[1].name, u"Alice (Ally)");
  EXPECT_TRUE(matches_golden(painted(webcams_window_id), webcam_goldens / "three_views.png"));
}

}  // namespace
}  // namespace tavrin
