// The webcam controls of the client windows (the toolbar's webcam button,
// the device menu and its commands, the place's webcam permission) driving
// the real capture with the synthetic camera, under the null window host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client/core/area_events.h"
#include "client/core/client_login.h"
#include "client/core/domain_table.h"
#include "client/core/server_connection.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "platform/message_box.h"
#include "protocol/jobs_domain_owners.h"
#include "tests/ui/ui_fixture.h"
#include "tests/webcam/capture/synthetic_camera.h"
#include "tests/webcam/session/session_fake_io.h"
#include "transport/job_types.h"
#include "ui/place_permissions.h"
#include "ui/webcam_controls.h"
#include "ui/webcam_view_queue.h"
#include "ui/webcams_window.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/display/my_webcam_menu.h"
#include "webcam/display/webcam_display.h"

namespace tavrin {
namespace {

constexpr uint16_t own = 9;
constexpr uint32_t owner_domain = 77;

// Polls about once a millisecond for up to 120000 rounds, so at least two minutes pass before it
// gives up. The last call after the loop counts a condition that came true during the final sleep.
template <class Condition>
bool wait_until(Condition done) {
  for (int i = 0; i < 120000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Stands in for the real message boxes and keeps each one as "caption: text", so a test can
// compare both parts in one string.
class box_recorder final : public message_box_presenter {
 public:
  void show(std::string_view caption, std::string_view text) override {
    boxes.push_back(std::string(caption) + ": " + std::string(text));
  }
  std::vector<std::string> boxes;
};

// Two synthetic cameras by name; any other name is not found.
std::unique_ptr<camera_device> open_two_cameras(std::u16string_view name, uint32_t width, uint32_t height,
                                                std::string& error) {
  // Both names lead to the same synthetic camera, so the pictures cannot show which one was
  // opened. The tests look at the capture's device name instead.
  if (name == u"Second bars") return open_synthetic_camera(u"Synthetic bars", width, height, error);
  return open_synthetic_camera(name, width, height, error);
}

// The order matters: the device menu numbers its entries from 2000, so 2000 is "Synthetic bars",
// 2001 "Second bars" and 2002 the camera that fails to open.
std::vector<std::u16string> machine_cameras() { return {u"Synthetic bars", u"Second bars", u"Unplugged camera"}; }

// Each test starts with the webcam off, webcams not allowed and a fake connection that records the
// jobs sent. Menu and button steps run through windows.run_there, because the window code belongs
// to that thread.
class WebcamControls : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    // Start values go in first, then the file in the test's folder is loaded, and only then is the
    // window size set, so loading cannot overwrite the 1200 x 800.
    preferences = preferences_start_values();
    load_preferences((folder_ / "preferences.dat").string());
    put_u32le(&preferences[preference::window_width], 1200);
    put_u32le(&preferences[preference::window_height], 800);
    save_preferences();
    own_session_id = own;
    webcam_capture_running = false;
    synthetic_setup.served = 0;
    set_camera_opener(open_two_cameras);
    set_client_io(&io);
    set_server_connection(3, io.server);
    // The presenter that was active before is kept, so that TearDown can put it back before the
    // recorder is destroyed.
    previous_presenter = set_message_box_presenter(&box);
    bind_webcam_display();
    webcam_control_hooks hooks = webcam_controls();
    // Only the device list is replaced; the other hooks stay the real ones, so the button and menu
    // drive the real control code.
    hooks.list_devices = machine_cameras;
    set_webcam_control_hooks(hooks);
    bind_place_permissions();
    // A test that needs the webcam has to allow it itself, either directly or through a domain's
    // information.
    set_webcams_allowed(false);
    load_chosen_webcam_name();
    discard_webcam_window_messages();
  }
  void TearDown() override {
    init_webcam_module();
    close_all();
    // The picture thread is woken so it can notice that the webcam is off and end. It has to be
    // gone before the messages are discarded and the hooks are cleared, or it could still post to
    // them.
    wake_webcam_viewer();
    wait_until([] { return !own_picture_thread_runs(); });
    discard_webcam_window_messages();
    set_webcams_allowed(false);
    set_land_window_hooks({});
    clear_domain_table();
    set_message_box_presenter(previous_presenter);
    set_server_connection(-1, {});
    set_client_io(nullptr);
    set_camera_opener(nullptr);
    WindowFolder::TearDown();
  }
  // The step may post further window messages; draining them on the same thread lets their effects
  // show before the test goes on.
  void on_window_thread(void (*step)()) {
    windows.run_there([&] {
      step();
      windows.system().drain();
    });
  }
  // The expected true means that the command was recognised as a webcam command, not that it
  // changed something: 2019, which has no menu entry, passes here too.
  void command(int64_t value) {
    windows.run_there([&] { EXPECT_TRUE(run_webcam_command(value)); });
  }
  bool window_open() {
    std::vector<int32_t> ids = open_ids();
    return std::find(ids.begin(), ids.end(), webcams_window_id) != ids.end();
  }
  // The window shows the own view with a picture of the camera.
  bool own_view_shows_a_picture() {
    // Waking the viewer and draining the queue make this more than a query: each call moves the
    // picture along, which is why it is polled through wait_until.
    wake_webcam_viewer();
    bool shown = false;
    windows.run_there([&] {
      windows.system().drain();
      for (const webcam_view& view : current_webcam_views())
        if (view.own && view.session == own && view.picture.width > 0) shown = true;
    });
    return shown;
  }
  // The on/off bytes of the START_STOP_WEBCAM jobs sent so far, on channel 4.
  std::string webcam_switches() {
    // The string grows over the whole test: on, off, on, off reads "1010". A repeated switch would
    // show up as an extra digit.
    std::string switches;
    std::vector<sent_job> jobs;
    windows.run_there([&] { jobs = io.jobs_of(REQUEST_TYPE_START_STOP_WEBCAM); });
    for (const sent_job& sent : jobs) {
      EXPECT_EQ(sent.channel, 4);
      EXPECT_EQ(sent.job.size(), 5u);
      // The switch is the fifth byte, at offset 4. A job of another length adds '?' so that the
      // comparison fails too, without reading past its end.
      switches += sent.job.size() == 5 ? char('0' + sent.job[4]) : '?';
    }
    return switches;
  }
  // Saving and then loading leaves the stored name and the chosen name equal, which is the state
  // after a program start.
  void choose(std::u16string_view name) {
    save_webcam_device_name(name);
    load_chosen_webcam_name();
  }
  std::u16string device_of_capture() {
    webcam_capture& capture = the_webcam_capture();
    std::lock_guard<std::mutex> hold(capture.lock);
    std::u16string_view name(capture.device_name.data(), capture.device_name.size());
    // The name is cut at its first zero character. If there is none, find gives npos and substr
    // keeps the whole array.
    return std::u16string(name.substr(0, name.find(u'\0')));
  }
  // The owner domain's information as the server sends it.
  void domain_information_arrives(uint8_t allow_webcams, uint8_t blocked) {
    uint8_t job[event_domain_enter_info_changed::size] = {};
    put_u32le(job, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
    uint8_t* info = job + event_domain_enter_info_changed::enter_info;
    put_u32le(info, owner_domain);
    // Within the information, the owner is at offset 0, the allow byte at 7 and the blocked byte
    // at 14; the rest stays zero.
    info[7] = allow_webcams;
    info[14] = blocked;
    // The 3 is the connection number that SetUp registered as the server's.
    treat_event_domain_enter_info_changed(3, job, sizeof job, false);
  }
  void avatar_stands_on(uint32_t owner, uint8_t kind) {
    // The nine-byte key holds the owner in bytes 0 to 3, low byte first, and the kind in byte 8;
    // bytes 4 to 7 stay zero here.
    uint8_t key[9] = {};
    put_u32le(key, owner);
    key[8] = kind;
    set_current_domain(key);
  }

  // The own-avatar menu's webcam entry, built on the window thread.
  menu_items my_webcam_menu(bool editor_holds_pick = false) {
    menu_items items;
    windows.run_there([&] { append_my_webcam_menu(items, editor_holds_pick); });
    return items;
  }
  // The user clicks the entry: the menu runs its callback on the window thread.
  void pick(const menu_item& item) {
    // An entry that opens a submenu has no action of its own to run, so picking one is a mistake
    // in the test. These assertions leave only pick(), and the calling test carries on.
    ASSERT_NE(item.callback, nullptr);
    ASSERT_EQ(item.submenu, nullptr);
    windows.run_there([&] {
      item.callback(item.command, 0);
      windows.system().drain();
    });
  }

  session_fake_io io;
  box_recorder box;
  message_box_presenter* previous_presenter = nullptr;
};

TEST_F(WebcamControls, TheButtonStartsTheChosenCameraShowsTheOwnViewAndASecondPressStopsIt) {
  choose(u"Synthetic bars");
  set_webcams_allowed(true);
  on_window_thread(press_webcam_button);
  EXPECT_TRUE(webcam_capture_running);
  EXPECT_EQ(the_webcam_capture().state.load(), 1);
  EXPECT_EQ(the_webcam_capture().width, 640u);
  EXPECT_EQ(the_webcam_capture().height, 360u);
  // One job only: the server hears of the start once.
  EXPECT_EQ(webcam_switches(), "1");
  EXPECT_EQ(load_webcam_device_name(), u"Synthetic bars");
  EXPECT_TRUE(window_open());
  EXPECT_TRUE(wait_until([&] { return own_view_shows_a_picture(); }));
  EXPECT_TRUE(box.boxes.empty());

  on_window_thread(press_webcam_button);
  EXPECT_FALSE(webcam_capture_running);
  EXPECT_EQ(the_webcam_capture().state.load(), -1);
  EXPECT_EQ(webcam_switches(), "10");
  // The closing is waited for rather than checked at once, since it need not be finished when the
  // button press returns.
  EXPECT_TRUE(wait_until([&] { return !window_open(); })) << "the own view was the last one";
}

TEST_F(WebcamControls, WithoutAWorkingCameraChosenTheButtonAsksToChooseOneInTheUsersLanguage) {
  struct no_camera_case {
    const char16_t* chosen;
    uint8_t language;
    const char* box;
  };
  // No camera chosen and a chosen camera that cannot be opened lead to the same box, and the
  // language is looked up at the time of the press.
  const no_camera_case cases[] = {
      {u"", language_english, "Info: Please first select a webcam by clicking on the sun"},
      {u"Unplugged camera", language_english, "Info: Please first select a webcam by clicking on the sun"},
      {u"", language_french, "Info: Veuillez d'abord choisir une webcam en cliquant sur le soleil"},
      {u"", language_german,
       "Info: Bitte wählen Sie zuerst eine Webcam aus, indem Sie auf die Sonne klicken"},
  };
  set_webcams_allowed(true);
  for (const no_camera_case& c : cases) {
    choose(c.chosen);
    language_index = c.language;
    box.boxes.clear();
    on_window_thread(press_webcam_button);
    EXPECT_FALSE(webcam_capture_running);
    EXPECT_EQ(box.boxes, std::vector<std::string>{c.box});
    // A failed start must not reach the server, so no job is expected at all, not even an on
    // followed by an off.
    EXPECT_EQ(webcam_switches(), "");
    EXPECT_FALSE(window_open());
  }
}

TEST_F(WebcamControls, WhereWebcamsAreNotAllowedTheButtonStartsNothing) {
  choose(u"Synthetic bars");
  // SetUp left webcams not allowed. The chosen camera would work, so the permission alone stops
  // the start, and it does so without a message box.
  on_window_thread(press_webcam_button);
  EXPECT_FALSE(webcam_capture_running);
  EXPECT_EQ(the_webcam_capture().state.load(), -1);
  EXPECT_TRUE(box.boxes.empty());
  EXPECT_EQ(webcam_switches(), "");
  EXPECT_FALSE(window_open());
}

TEST_F(WebcamControls, TheDeviceMenuListsTheCamerasWithTheChosenOneTicked) {
  choose(u"Second bars");
  menu_items items;
  windows.run_there([&] { items = build_webcam_device_menu(); });
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, machine_cameras()[i]);
    EXPECT_EQ(items[i].command, 2000 + int64_t(i));
    EXPECT_EQ(items[i].checked, i == 1 ? 1 : 0);
    EXPECT_NE(items[i].callback, nullptr);
  }
}

TEST_F(WebcamControls, ChoosingAnotherCameraRestartsTheCaptureAndAFailedRestartTurnsTheWebcamOff) {
  choose(u"Synthetic bars");
  set_webcams_allowed(true);
  // The menu is built first because the commands from 2000 on are positions in its list of
  // cameras.
  windows.run_there([] { build_webcam_device_menu(); });

  // Off: the choice is only kept for the next start.
  command(2001);
  EXPECT_FALSE(webcam_capture_running);
  EXPECT_EQ(chosen_webcam_name(), u"Second bars");
  EXPECT_EQ(load_webcam_device_name(), u"Synthetic bars") << "not saved while off";
  // Back to the first camera while still off, then 2100, the "On" command, starts the capture with
  // it.
  command(2000);
  command(2100);
  ASSERT_TRUE(webcam_capture_running);
  EXPECT_EQ(device_of_capture(), u"Synthetic bars");
  EXPECT_EQ(webcam_switches(), "1");

  // On: another camera stops the capture and starts it again on the new one.
  command(2001);
  EXPECT_TRUE(webcam_capture_running);
  EXPECT_EQ(the_webcam_capture().state.load(), 1);
  EXPECT_EQ(device_of_capture(), u"Second bars");
  EXPECT_EQ(load_webcam_device_name(), u"Second bars");
  EXPECT_EQ(webcam_switches(), "1") << "the server already knows the webcam is on";
  command(2001);  // the same camera again: nothing happens
  EXPECT_EQ(device_of_capture(), u"Second bars");

  // A camera that does not start: the webcam is off and the server told.
  command(2002);
  EXPECT_FALSE(webcam_capture_running);
  EXPECT_EQ(the_webcam_capture().state.load(), -1);
  // The name that failed is kept and saved all the same; the old camera is not brought back.
  EXPECT_EQ(load_webcam_device_name(), u"Unplugged camera");
  EXPECT_EQ(webcam_switches(), "10");
  command(2019);  // no such entry: nothing
  EXPECT_EQ(chosen_webcam_name(), u"Unplugged camera");
}

TEST_F(WebcamControls, APlaceThatNoLongerAllowsWebcamsEndsARunningCapture) {
  choose(u"Synthetic bars");
  open_domain(owner_domain);
  // Kind 1 is land. The owner's information is still unknown at this point, and unknown counts as
  // not allowed.
  avatar_stands_on(owner_domain, 1);
  EXPECT_FALSE(webcams_allowed_here()) << "the owner's information has not arrived";
  domain_information_arrives(1, 0);
  ASSERT_TRUE(webcams_allowed_here());
  on_window_thread(press_webcam_button);
  ASSERT_TRUE(webcam_capture_running);

  domain_information_arrives(1, 0);
  EXPECT_TRUE(webcam_capture_running) << "nothing changed";
  // The allow byte drops to 0 under a running capture. The change alone has to stop the camera and
  // send the off job, without a button press.
  domain_information_arrives(0, 0);
  EXPECT_FALSE(webcams_allowed_here());
  EXPECT_FALSE(webcam_capture_running);
  EXPECT_EQ(the_webcam_capture().state.load(), -1);
  EXPECT_EQ(webcam_switches(), "10");

  // Back on allowing land, then onto the sea.
  domain_information_arrives(1, 0);
  ASSERT_TRUE(webcams_allowed_here());
  on_window_thread(press_webcam_button);
  ASSERT_TRUE(webcam_capture_running);
  // Owner 0 with kind 0 is sea, so moving the avatar is enough to end the capture; no new domain
  // information is needed.
  avatar_stands_on(0, 0);
  EXPECT_FALSE(webcams_allowed_here());
  EXPECT_FALSE(webcam_capture_running);
  EXPECT_EQ(webcam_switches(), "1010");

  // The module reset forgets the place.
  avatar_stands_on(owner_domain, 1);
  // The information that arrived earlier still holds for the domain, so stepping back onto it
  // allows webcams at once.
  ASSERT_TRUE(webcams_allowed_here());
  client_webcam().init_module();
  EXPECT_FALSE(webcams_allowed_here());
}

TEST(PlacePermissions, WebcamsAreAllowedOnLandOfADomainThatAllowsThemAndIsNotBlocked) {
  struct place_case {
    uint32_t owner;
    uint8_t kind;
    bool known;
    uint8_t allow, blocked;
    // Three answers are possible: yes, no, and nullopt for land whose owner's information is not
    // known yet, which must stay distinct from a plain no.
    std::optional<bool> allowed;
  };
  const place_case cases[] = {
      {0, 0, true, 1, 0, false},           // sea
      {5, 0, true, 1, 0, false},           // sea with an owner
      {0, 1, true, 1, 0, false},           // free land
      {5, 1, false, 0, 0, std::nullopt},   // the owner's information has not arrived
      {5, 1, true, 1, 0, true},
      {5, 1, true, 0, 0, false},
      {5, 1, true, 1, 1, false},           // blocked by the administrator
      {5, 2, true, 1, 0, false},           // another kind counts as sea
  };
  for (const place_case& c : cases) {
    std::array<uint8_t, 9> key{};
    put_u32le(key.data(), c.owner);
    key[8] = c.kind;
    uint8_t options[11] = {};
    // The options begin at byte 5 of the domain information, so allow moves from 7 to index 2 and
    // blocked from 14 to index 9, within the 11 bytes.
    options[7 - 5] = c.allow;
    options[14 - 5] = c.blocked;
    EXPECT_EQ(webcams_allowed_by(key, c.known ? options : nullptr), c.allowed)
        << c.owner << " " << int(c.kind) << " " << c.known << int(c.allow) << int(c.blocked);
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// An item without a submenu gives a shared empty list, so the reference is valid in both cases.
// Otherwise it points into the item's submenu and must not outlive it.
const menu_items& submenu_of(const menu_item& item) {
  static const menu_items none;
  return item.submenu ? *item.submenu : none;
}

std::vector<std::u16string> texts_of(const menu_items& items) {
  std::vector<std::u16string> texts;
  for (const menu_item& item : items) texts.push_back(item.text);
  return texts;
}

TEST_F(WebcamControls, TheOwnAvatarMenusWebcamEntriesFollowTheWebcamAndRunItsCommands) {
  EXPECT_TRUE(my_webcam_menu().empty()) << "webcams not allowed here: no entry";
  set_webcams_allowed(true);
  choose(u"");
  menu_items items = my_webcam_menu();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, u"My Webcam     >");
  const std::vector<std::u16string> entries{u"On", u"Off", u"Select        >", u"Disposition >"};
  ASSERT_EQ(texts_of(submenu_of(items[0])), entries);
  // "On" needs a chosen camera; the entry is still listed, only greyed out.
  EXPECT_EQ(submenu_of(items[0])[0].enabled, 0) << "no camera chosen yet";

  choose(u"Second bars");
  struct row {
    const char* what;
    bool editor_holds_pick;
    uint8_t on_enabled;
  };
  for (const row& r : {row{"a camera chosen", false, 1}, row{"an object editor holds the pick", true, 0}}) {
    // The submenu is copied because the menu it comes from is a temporary that is gone at the end
    // of this statement.
    const menu_items mine = submenu_of(my_webcam_menu(r.editor_holds_pick)[0]);
    EXPECT_EQ(mine[0].enabled, r.on_enabled) << r.what;
    EXPECT_EQ(mine[0].command, 2100) << r.what;
    EXPECT_EQ(mine[1].enabled, 0) << r.what << ": off already";
    EXPECT_EQ(mine[1].command, 2101) << r.what;
  }
  // The mode is set explicitly so that the ticks below do not depend on what was stored before.
  set_webcams_above_avatars(false);
  menu_items mine = submenu_of(my_webcam_menu()[0]);
  // This refers into mine, so it may only be used until mine is assigned a new menu further down.
  const menu_items& devices = submenu_of(mine[2]);
  ASSERT_EQ(texts_of(devices), machine_cameras());
  EXPECT_EQ(devices[1].checked, 1) << "the chosen camera is ticked";
  const menu_items& disposition = submenu_of(mine[3]);
  ASSERT_EQ(texts_of(disposition), (std::vector<std::u16string>{u"Webcam Window", u"Above Avatars"}));
  EXPECT_EQ(disposition[0].command, 2200);
  EXPECT_EQ(disposition[1].command, 2201);
  EXPECT_EQ(disposition[0].checked, 1);
  EXPECT_EQ(disposition[1].checked, 0);

  // "On" starts the chosen camera and shows the own view in the Webcams window.
  pick(mine[0]);
  ASSERT_TRUE(webcam_capture_running);
  EXPECT_EQ(device_of_capture(), u"Second bars");
  EXPECT_EQ(webcam_switches(), "1");
  EXPECT_TRUE(window_open());
  // A menu is a snapshot of the moment it was built, so it is built again after each change whose
  // ticks or enabled entries are checked.
  mine = submenu_of(my_webcam_menu()[0]);
  EXPECT_EQ(mine[0].enabled, 0) << "on already";
  EXPECT_EQ(mine[1].enabled, 1);

  // "Above Avatars": the window goes, the mode is ticked.
  pick(submenu_of(mine[3])[1]);
  EXPECT_TRUE(webcams_above_avatars());
  EXPECT_TRUE(wait_until([this] { return !window_open(); }));
  mine = submenu_of(my_webcam_menu()[0]);
  EXPECT_EQ(submenu_of(mine[3])[0].checked, 0);
  EXPECT_EQ(submenu_of(mine[3])[1].checked, 1);

  // "Select" another camera while on: the capture moves to it.
  pick(submenu_of(mine[2])[0]);
  EXPECT_TRUE(webcam_capture_running);
  EXPECT_EQ(device_of_capture(), u"Synthetic bars");

  // "Off" stops it and tells the server; "Webcam Window" switches the mode back.
  pick(mine[1]);
  // The "Off" entry came from a menu built before the camera was changed; its command does not
  // depend on the camera, so it still works.
  EXPECT_FALSE(webcam_capture_running);
  // Moving to the other camera sent nothing, so only the first on and this off are recorded.
  EXPECT_EQ(webcam_switches(), "10");
  pick(submenu_of(mine[3])[0]);
  EXPECT_FALSE(webcams_above_avatars());
  EXPECT_FALSE(window_open()) << "the webcam is off: no own view to show";
}

}  // namespace
}  // namespace tavrin
