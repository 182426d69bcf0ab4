/*
 * Opens the smaller client windows on the null host and checks what they show, when they open or
 * refuse to, and what they leave behind on closing. The tests call the same openers as the client,
 * then read the result through open_ids, controls or painted from the fixture. Much of the state
 * lies in globals, such as open flags, the pending request, the tutorial page and the camera
 * inputs. The fixture resets the flags, notices and profile slots between tests; a test that
 * changes something else puts it back or sets it before use.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/core/camera_inputs.h"
#include "client/core/client_window_event.h"
#include "client/core/mouse_input.h"
#include "client/core/object_request_marker.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "ui/download_windows.h"
#include "ui/install_wait_window.h"
#include "ui/message_window.h"
#include "tests/ui/ui_fixture.h"

namespace tavrin {
namespace {

using Windows = WindowFolder;

TEST_F(Windows, TheMessageWindowOpensOnceAndTakesTheNewestTexts) {
  show_message_window(u"Edit Object", u"too many objects, area is full");
  EXPECT_EQ(open_ids(), std::vector<int32_t>{message_window});
  // 130 characters are more than the window keeps, so the title must come back cut to
  // message_window_text_size.
  std::u16string long_title(130, u't');
  show_message_window(long_title, u"second");
  EXPECT_EQ(open_ids(), std::vector<int32_t>{message_window}) << "a second call reuses the window";
  EXPECT_EQ(message_window_title().size(), message_window_text_size);
  std::string shown = controls(message_window);
  EXPECT_NE(shown.find("text 100 10,10,400,16 \"second\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("button 200 200,50,50,25 \"OK\""), std::string::npos) << shown;
  int32_t x = 0, y = 0;
  user_input hands(windows);
  // Control 200 is the OK button seen in the controls text above.
  hands.point_at(message_window, 200, 5, 5, x, y);
  hands.click(x, y);
  EXPECT_TRUE(open_ids().empty()) << "OK closes the window";
  // The flag must fall together with the window, or the next call would take it for open and show
  // nothing.
  EXPECT_EQ(window_open_flag(message_window), 0);
  show_message_window(u"again", u"opens again");
  EXPECT_EQ(open_ids(), std::vector<int32_t>{message_window});
}

// A refusal shows its text; the wait for a request ends only when the
// refusal names that request.
TEST_F(Windows, ARefusalEndsTheWaitOnlyForTheRequestItNames) {
  constexpr uint32_t create_object = 6500100, open_object = 6500200, all_attributes = 6001400;
  struct refusal_case {
    uint32_t waited, refused, code;
    size_t length;
    uint32_t waited_after;
    const char16_t* text;
  };
  // In the second row the wait is for open_object while create_object is refused, so the text is
  // shown and the wait goes on. The last reply is just 4 bytes long: it is too short to name a
  // request, so it shows "error" and ends no wait.
  const refusal_case cases[] = {
      {create_object, create_object, 1, 12, 0, u"too many objects, area is full"},
      {open_object, create_object, 2, 12, open_object, u"insufficient access rights"},
      {all_attributes, all_attributes, 9, 12, 0, u"error"},
      {0, create_object, 0, 12, 0, u"error"},
      {create_object, create_object, 4, 4, create_object, u"error"},
  };
  for (const refusal_case& c : cases) {
    set_pending_object_request(c.waited);
    uint8_t reply[12] = {};
    // The reply holds three four-byte numbers: the event at 0, the refused request at 4 and the
    // reason code at 8.
    put_u32le(reply, 6500010);
    put_u32le(reply + 4, c.refused);
    put_u32le(reply + 8, c.code);
    show_object_request_refusal(reply, c.length);
    EXPECT_EQ(pending_object_request(), c.waited_after) << c.waited << " " << c.refused;
    EXPECT_EQ(message_window_title(), u"Edit Object");
    EXPECT_EQ(message_window_text(), c.text) << c.code;
  }
  // The marker outlives this test, and the last row leaves a request pending.
  clear_object_request_marker();
  EXPECT_EQ(open_ids(), std::vector<int32_t>{message_window});
}

// Compares three ways of opening: toggle_window closes a window that is open,
// open_if_closed_window leaves it alone, and open_once_window does not bring it back after it was
// closed.
TEST_F(Windows, OpenersFollowTheirFlags) {
  toggle_window(graphics_window);
  EXPECT_EQ(open_ids(), std::vector<int32_t>{graphics_window});
  toggle_window(graphics_window);
  EXPECT_TRUE(open_ids().empty());
  open_if_closed_window(my_roles_window);
  open_if_closed_window(my_roles_window);
  EXPECT_EQ(open_ids(), std::vector<int32_t>{my_roles_window});
  close_dialog(my_roles_window);
  EXPECT_EQ(window_open_flag(my_roles_window), 0) << "the window clears its flag when it closes";
  open_once_window(conversation_window);
  close_dialog(conversation_window);
  open_once_window(conversation_window);
  EXPECT_TRUE(open_ids().empty()) << "an open-once window never comes back";
}

// Entering the world opens the Camera window: the view starts from its
// reset (command 1 for the scene's camera) at the default zoom, in either
// mode; closing it clears the command.
TEST_F(Windows, TheCameraWindowPutsTheViewBackToItsStart) {
  for (bool shooting : {false, true}) {
    combat_mode = shooting;
    // Mode and zoom start at 0, so the values checked after opening must come from the window
    // itself.
    set_camera_mode(0);
    set_camera_zoom(0);
    open_if_closed_window(camera_window);
    EXPECT_EQ(open_ids(), std::vector<int32_t>{camera_window});
    EXPECT_EQ(camera_command(), camera_command_reset) << shooting;
    EXPECT_EQ(copy_camera_inputs().zoom, camera_default_zoom(shooting)) << shooting;
    EXPECT_GT(copy_camera_inputs().zoom, 0.0f);
    // A zoom of 100 stands for what the user did meanwhile; closing has to bring back the default
    // of the current mode.
    set_camera_zoom(100);
    close_dialog(camera_window);
    EXPECT_EQ(camera_command(), 0) << shooting;
    EXPECT_EQ(copy_camera_inputs().zoom, camera_default_zoom(shooting)) << shooting;
    EXPECT_EQ(window_open_flag(camera_window), 0);
  }
  // A global read by other code too, so the test does not leave it in shooting mode.
  combat_mode = false;
}

TEST_F(Windows, F2RestartsAnOpenTutorialAtPageZeroWithoutASecondWindow) {
  // The saved step decides where the tutorial begins: 3 opens it on page 3, while restart_tutorial
  // goes back to page 0 in the same window.
  set_preference_u32(preference::tutorial_step, 3);
  open_tutorial_at_start();
  EXPECT_EQ(tutorial_page, 3);
  EXPECT_EQ(open_ids(), std::vector<int32_t>{tutorial_window});
  EXPECT_NE(controls(tutorial_window).find("\"To fly : keys A and W,\""), std::string::npos);
  restart_tutorial();
  EXPECT_EQ(tutorial_page, 0);
  EXPECT_EQ(open_ids(), std::vector<int32_t>{tutorial_window});
  EXPECT_NE(controls(tutorial_window).find("\"Welcome on Tavrin, your new 3D World !\""), std::string::npos);
  // Page 6 lies past the last page with text, so moving there closes the window and saves 6 as the
  // finished step.
  advance_tutorial_page(6);
  EXPECT_TRUE(open_ids().empty()) << "the last page closes the tutorial";
  EXPECT_EQ(preference_u32(preference::tutorial_step), 6u);
  restart_tutorial();
  EXPECT_EQ(open_ids(), std::vector<int32_t>{tutorial_window}) << "F2 brings a closed tutorial back";
}

TEST_F(Windows, AClosedTutorialIsFinishedForGood) {
  set_preference_u32(preference::tutorial_step, 1);
  open_tutorial_at_start();
  close_dialog(tutorial_window);
  EXPECT_EQ(tutorial_page, tutorial_finished);
  EXPECT_EQ(preference_u32(preference::tutorial_step), 6u);
  // Resets the notices as SetUp does, as if the client had started again; with step 6 saved, the
  // tutorial must still stay closed.
  reset_notice_windows();
  open_tutorial_at_start();
  EXPECT_TRUE(open_ids().empty());
}

TEST_F(Windows, AnEleventhProfileDoesNothingAndAShownAvatarKeepsItsWindow) {
  dialog_handler handler = handler_for_window(first_profile_window);
  // Ten avatars take the ten profile windows in order, told apart by the first byte of their keys:
  // byte 0 gets the first window, byte 9 the last.
  for (uint8_t n = 0; n < 10; ++n) {
    avatar_key key{};
    key[0] = n;
    EXPECT_EQ(open_profile_window(key, handler), std::optional<int32_t>(first_profile_window + n));
  }
  avatar_key eleventh{};
  eleventh[0] = 10;
  EXPECT_EQ(open_profile_window(eleventh, handler), std::nullopt);
  EXPECT_EQ(open_ids().size(), 10u);
  avatar_key fourth{};
  fourth[0] = 3;
  // Key byte 3 already has window 133, so the same number comes back and no slot is used, even
  // though all ten are taken.
  EXPECT_EQ(open_profile_window(fourth, handler), std::optional<int32_t>(133)) << "brought to the front";
  // Closing 135 frees the slot of key byte 5. The eleventh avatar then gets that number, and the
  // slot must hold its key instead of the old one.
  close_dialog(135);
  EXPECT_EQ(open_profile_window(eleventh, handler), std::optional<int32_t>(135)) << "a freed slot is reused";
  EXPECT_EQ(profile_slot_key(135), eleventh);
}

TEST_F(Windows, ProgressWindowsShowWhatTheTransfersReport) {
  open_update_window(true);
  // The percentage travels as the value of the notification, and the window turns it into its
  // text.
  notify_dialog(update_progress_window, 37);
  EXPECT_NE(controls(update_progress_window).find("text 100 14,10,180,24 \"Progress (37 %)\""), std::string::npos)
      << controls(update_progress_window);
  // Cleared first because the flag is a global and, once set, keeps the backup window from
  // opening.
  backup_window_closed_by_user = false;
  open_backup_download_window();
  EXPECT_NE(controls(backup_download_window).find("\"chargement tavrin_server_database.db en cours ...\""),
            std::string::npos);
  close_dialog(backup_download_window);
  EXPECT_TRUE(backup_window_closed_by_user);
  open_backup_download_window();
  EXPECT_EQ(open_ids(), std::vector<int32_t>{update_progress_window}) << "closed by the user: the transfer goes on unseen";
}

// One picture to compare: the dialog, the scale it is drawn at, and the file name inside
// ui_goldens.
struct picture_case {
  int32_t dialog;
  int32_t scale;
  const char* golden;
};

TEST_F(Windows, SmallWindowsMatchTheirReviewedPictures) {
  const picture_case cases[] = {
      {install_wait_window, 1, "install_wait_scale1.png"},
      {install_wait_window, 2, "install_wait_scale2.png"},
      {message_window, 1, "message_window_scale1.png"},
      {message_window, 2, "message_window_scale2.png"},
  };
  for (const picture_case& c : cases) {
    // The scale is set before the window opens, and close_all ends each round, so every picture
    // comes from a window created at its own scale.
    set_gui_scale(c.scale);
    if (c.dialog == message_window)
      show_message_window(u"Edit Object", u"insufficient access rights");
    else
      open_dialog(c.dialog, handler_for_window(c.dialog));
    EXPECT_TRUE(matches_golden(painted(c.dialog), ui_goldens / c.golden)) << c.golden;
    close_all();
  }
}

}  // namespace
}  // namespace tavrin
