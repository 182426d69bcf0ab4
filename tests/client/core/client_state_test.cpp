/*
 * Drives the client's state machine from start to disconnection on a null host, where time moves
 * just when a test advances it. A test prepares the stored profile, keys and preferences, sends
 * the start event, lets the timer run and compares the state reached with the one expected. Calls
 * to windows and other parts are recorded as text; taking the list empties it, so each comparison
 * covers what happened since the last take. The two editions differ in how they move on: the chat
 * edition goes by timer ticks where the full edition waits for a drawn frame, which the tests play
 * with move_client_state. State, role, preferences and dialogs are shared by the whole process, so
 * tests must close or restore what they change.
 */
#include "client/core/client_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/core/camera_inputs.h"
#include "client/core/client_window_event.h"
#include "client/core/file_drops.h"
#include "client/core/item_world_drag.h"
#include "client/core/mouse_input.h"
#include "client/core/installation_keys.h"
#include "client/core/known_servers.h"
#include "client/core/layout_profile.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "client/core/start_state.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "foundation/role.h"
#include "gui/dialogs.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/main_window_fixture.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

// The frames the camera stands still for (the freeze counter, taken).
int32_t camera_still_frames() {
  // Each take uses up one frame, so a second call right after this one counts from 0. The limit of
  // 10 keeps a freeze that never ends from hanging the test.
  int32_t frames = 0;
  while (take_camera_freeze_frame() && frames < 10) ++frames;
  return frames;
}

// Reads the whole block and changes just the name, so other profile fields survive. Units past the
// name's end are set to 0, or a shorter name would keep the tail of a longer one. A failed ASSERT
// leaves this helper but not the test that called it.
void store_profile_name(std::u16string_view name) {
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  profile_block block = read_profile_block();
  for (size_t i = 0; i < profile::avatar_name_units; ++i)
    put_u16le(&block[profile::avatar_name + 2 * i], i < name.size() ? name[i] : 0);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
}

// Runs the key thread's function on the calling thread, so the keys are stored when this returns.
// The hooks report the name as ready at once and turn the sleeps into nothing.
void store_keys() {
  key_generation_hooks hooks;
  hooks.bits = 1024;
  hooks.name_ready = [] { return true; };
  hooks.sleep_ms = [](uint32_t) {};
  ASSERT_TRUE(key_generation_thread(hooks));
}

// Windows the test plays: the connect window sets 9 on notification 100.
void connect_window(dialog_event* event) {
  if (event->code != dialog_event_create && event->code != dialog_event_close && event->code != dialog_event_notify)
    return;  // the lifecycle only
  // The text holds the event code and the second data value: creation gives connect(0,0) and
  // notification 100 gives connect(30,100).
  note_stand_in_call("connect(" + std::to_string(event->code) + "," + std::to_string(event->data[1]) + ")");
  if (event->code == dialog_event_notify && event->data[1] == 100) client_state = CHOOSING_SERVER;
}

class ClientStates : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    // The preferences are a global block, so values from an earlier test are replaced before the
    // file in this test's folder is loaded.
    preferences = preferences_start_values();
    load_preferences(path("preferences.dat"));
    preferences[preference::several_instances] = 1;  // no single-instance file in the test's folder
    save_preferences();
    default_servers_prepared = true;
    reset_client_window_state();
    saved_role = process_role;
  }
  void TearDown() override {
    // The window goes first, while the state its handler works on is still in place; the database
    // folder is taken down last.
    window.reset();
    // A test that ends in the world leaves the drop thread running: a
    // joinable thread must not reach the program's exit.
    stop_drop_thread(start_drop_thread());
    process_role = saved_role;
    CacheFolder::TearDown();
  }
  // Starts the client in the given role on a new null host. The start event is handled and queued
  // work drained before the recorded calls are dropped, so a test sees just what its own ticks
  // cause. Before a second start in one test, the window and the client window state must be
  // reset.
  void start(uint8_t role) {
    process_role = role;
    window = std::make_unique<main_window_on_null_host>(client_window_event);
    window_event event;
    event.kind = event_start;
    client_window_event(event);
    window->system.drain();
    take_stand_in_calls();
  }
  // Lets the main timer run `ms` and returns the state reached.
  uint32_t after(uint32_t ms) {
    window->advance(ms);
    return client_state;
  }
  std::vector<std::string> calls() { return take_stand_in_calls(); }
  bool open(int32_t id) { return get_dialog_window(id) != 0; }

  std::unique_ptr<main_window_on_null_host> window;
  uint8_t saved_role = 0;
};

// With a name and keys stored, neither the first-start wait window nor the profile window is
// opened. Each pair gives the milliseconds to advance and the state expected then; a repeated last
// state shows that it holds.
TEST_F(ClientStates, ALaterStartGoesStraightToTheConnectWindow) {
  store_profile_name(u"Alice");
  store_keys();
  struct step {
    uint8_t role;
    std::vector<std::pair<uint32_t, uint32_t>> ticks;  // (ms, state)
  } editions[] = {
      // Full edition: no renderer, so no frame does the module reset of state 7.
      {role_full_client, {{100, CHECK_PROFILE}, {10, WAIT_FOR_SERVERS}, {10, STATE_RESET_DIRECTX_LAYERS},
                          {10, STATE_RESET_DIRECTX_LAYERS}, {50, STATE_RESET_DIRECTX_LAYERS}}},
      {role_chat, {{100, CHECK_PROFILE}, {10, WAIT_FOR_SERVERS}, {10, STATE_RESET_DIRECTX_LAYERS},
                   {10, OPEN_CONNECT_WINDOW}, {50, CHOOSING_SERVER}, {50, CHOOSING_SERVER}}},
  };
  for (const step& edition : editions) {
    SCOPED_TRACE(int(edition.role));
    start(edition.role);
    EXPECT_EQ(client_state, CHECK_KEYS);
    for (auto [ms, state] : edition.ticks) EXPECT_EQ(after(ms), state) << "after " << ms << " ms";
    if (edition.role == role_chat) {
      // The chat edition's tick runs the module reset: its once-per-run set-ups first, the connect window last.
      std::vector<std::string> reset_calls = calls();
      ASSERT_FALSE(reset_calls.empty());
      EXPECT_EQ(reset_calls.front(), "load_emoticon_sheet");
      EXPECT_EQ(std::count(reset_calls.begin(), reset_calls.end(), "request_area_short_info"), 1);
      // Recorded handler calls read window(id,code), with code 0 for creation, 1 for closing and
      // 30 for a notification. Here window 4, the connect window, was created.
      EXPECT_EQ(reset_calls.back(), "window(4,0)");
      EXPECT_TRUE(open(4));
      EXPECT_EQ(window->host.title(), "Alice - Connect - Ondavi v305.119");
      close_dialog(4);
    } else {
      EXPECT_TRUE(calls().empty());
      EXPECT_EQ(window->host.title(), "Alice - Connect - Tavrin v305.119");
    }
    // The stored name and keys stay in the database, so the second edition begins from the same
    // profile with fresh window state.
    window.reset();
    reset_client_window_state();
  }
}

TEST_F(ClientStates, AFirstStartMakesTheKeysAndAsksForTheProfile) {
  start(role_chat);
  EXPECT_EQ(after(100), MAKING_KEYS);
  EXPECT_TRUE(open(1)) << "the first-start wait window";
  // MAKING_KEYS is left after some seconds although no keys exist yet. The key thread needs a
  // valid name, which the profile window brings later, so waiting here until the keys are stored
  // would never end. WAIT_FOR_KEYS does that wait once the name is there.
  EXPECT_EQ(after(1000), MAKING_KEYS);
  EXPECT_EQ(after(1000), MAKING_KEYS);
  EXPECT_EQ(after(1000), CHECK_PROFILE);
  EXPECT_EQ(after(1000), PROFILE_WINDOW_OPEN);
  EXPECT_TRUE(open(3));
  EXPECT_EQ(after(1000), PROFILE_WINDOW_OPEN);
  // The profile window saves a name and says it is done.
  store_profile_name(u"Bob");
  EXPECT_TRUE(move_client_state(PROFILE_WINDOW_OPEN, PROFILE_DONE));
  EXPECT_EQ(after(1000), WAIT_FOR_SERVERS);
  EXPECT_EQ(after(1000), WAIT_FOR_KEYS);
  // The key thread stores the keys once the name is valid.
  for (wait_deadline d; d.open() && client_state == WAIT_FOR_KEYS;) {
    after(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(client_state, STATE_RESET_DIRECTX_LAYERS);
  EXPECT_FALSE(open(1)) << "the wait window closes with the keys";
  EXPECT_TRUE(keys_ready());
  EXPECT_EQ(calls(), (std::vector<std::string>{"window(1,0)", "prepare_profile_window", "window(3,0)", "window(1,1)"}));
  close_dialog(3);
}

TEST_F(ClientStates, ARefusedUpgradeThenCloseReturnsToTheConnectWindow) {
  store_profile_name(u"Alice");
  store_keys();
  start(role_chat);
  client_state = CHOOSING_SERVER;
  open_dialog(4, connect_window);
  ASSERT_TRUE(move_client_state(CHOOSING_SERVER, LOGIN_SENT));
  ASSERT_TRUE(move_client_state(LOGIN_SENT, UPGRADE_REQUIRED));
  EXPECT_FALSE(move_client_state(LOGIN_SENT, IN_WORLD)) << "a move from a state left is refused";
  EXPECT_EQ(after(50), UPGRADE_REQUIRED);
  // The connection closes during the login: the connect window is told.
  close_dialog(2);
  // The test's own handler receives this and writes CHOOSING_SERVER itself. The two ticks that
  // follow must leave that state alone and start no clean-up, since the world was never entered.
  notify_dialog(4, 100);
  EXPECT_EQ(after(50), CHOOSING_SERVER);
  EXPECT_EQ(after(50), CHOOSING_SERVER);
  EXPECT_EQ(calls(), (std::vector<std::string>{"connect(0,0)", "connect(30,100)"}))
      << "no clean-up of a disconnection";
  close_dialog(4);
}

TEST_F(ClientStates, ADisconnectionInTheWorldClosesTheWorldWindowsAndResets) {
  store_profile_name(u"Alice");
  store_keys();
  start(role_full_client);
  // Written directly to skip the login; the next tick does the work of entering the world.
  client_state = IN_WORLD;
  EXPECT_EQ(after(100), GAME_INIT_FIRST_FRAME);
  // A first world entry (profile state below 3) fills the work area: event 2 sets the camera pause.
  EXPECT_EQ(calls(), (std::vector<std::string>{"window(6,0)", "set_arrow_walk_window(1)", "window(5,0)",
                                               "window(1000,0)", "show_tutorial_at_start", "check_backup_reminder"}));
  EXPECT_EQ(camera_still_frames(), 3);
  EXPECT_TRUE(queue_file_drop(1, 1, "/nonexistent/none.png")) << "the drop thread runs in the world";
  ASSERT_TRUE(move_client_state(GAME_INIT_FIRST_FRAME, WORLD_RUNNING));  // the first frame
  EXPECT_EQ(after(100), WORLD_RUNNING);
  EXPECT_EQ(calls(), (std::vector<std::string>{"count_down_purchase_windows"}));
  EXPECT_TRUE(is_in_world());
  // Gives the clean-up windows to close. The calls they record on opening are dropped next, so the
  // later list holds the clean-up alone; its order, 8 before 15, is not the order of opening.
  for (int32_t id : {15, 8, 4101}) open_dialog(id, window_handler_for(id));
  calls();
  const uint8_t dragged_sign[16] = {7}, dragged_name[32] = {'a'};
  // A drag in progress at the moment of the loss, so that the cancelling checked below has
  // something to act on.
  start_world_item_drag(item_drag_picture, dragged_sign, dragged_name);
  // Connection lost; the next frame moves on to the clean-up.
  ASSERT_TRUE(move_client_state(WORLD_RUNNING, DISCONNECTED));
  EXPECT_FALSE(is_in_world());
  EXPECT_EQ(after(1000), DISCONNECTED) << "the full edition waits for a frame";
  ASSERT_TRUE(move_client_state(DISCONNECTED, SERVER_DISCONNECTED));
  EXPECT_EQ(after(1000), STATE_RESET_DIRECTX_LAYERS);
  EXPECT_EQ(calls(), (std::vector<std::string>{"window(6,1)", "set_arrow_walk_window(0)", "window(8,1)",
                                               "window(15,1)", "release_voice", "window(4101,1)"}));
  EXPECT_EQ(item_drag_state, 0) << "the started drag is cancelled";
  EXPECT_EQ(current_world_item_drag().kind, 0);
  EXPECT_FALSE(queue_file_drop(1, 1, "/nonexistent/none.png")) << "the clean-up stopped the drop thread";
  EXPECT_FALSE(raw_mouse_is_on());
  EXPECT_TRUE(open(5)) << "the people window stays";
  EXPECT_TRUE(open(1000)) << "the conversation window stays";
  EXPECT_EQ(after(10), STATE_RESET_DIRECTX_LAYERS) << "the timer runs at 10 ms";
  // A second world entry opens neither the people nor the conversation window again.
  client_state = IN_WORLD;
  EXPECT_EQ(after(50), GAME_INIT_FIRST_FRAME);
  EXPECT_EQ(calls(), (std::vector<std::string>{"window(6,0)", "set_arrow_walk_window(1)", "show_tutorial_at_start",
                                               "check_backup_reminder"}));
  EXPECT_TRUE(queue_file_drop(1, 1, "/nonexistent/none.png")) << "a new drop thread at the next entry";
  // These dialogs stay open past the disconnection and would still be open for the next test.
  for (int32_t id : {5, 6, 1000}) close_dialog(id);
}

TEST_F(ClientStates, TheChatEditionLeavesTheWorldByTicks) {
  store_profile_name(u"Alice");
  store_keys();
  start(role_chat);
  client_state = IN_WORLD;
  // One advance reaches WORLD_RUNNING with no frame in between; the full edition stops at
  // GAME_INIT_FIRST_FRAME here. Window 6 and the arrow-walk call are also absent from the list
  // below.
  EXPECT_EQ(after(100), WORLD_RUNNING);
  EXPECT_EQ(calls(), (std::vector<std::string>{"window(5,0)", "window(1000,0)", "window(46,0)"}));
  EXPECT_EQ(camera_still_frames(), 3);
  // The first world entry filled the work area (1920 x 1040 on the null host)
  // and sized the conversation window from it.
  EXPECT_EQ(int32_t(preference_u32(preference::window_width)), 1920);
  EXPECT_EQ(int32_t(preference_u32(preference::window_height)), 1040);
  EXPECT_EQ(int32_t(preference_u32(preference::conversation_width)), 1500);
  EXPECT_EQ(int32_t(preference_u32(preference::conversation_height)), 690);
  EXPECT_EQ(after(100), WORLD_RUNNING);
  EXPECT_EQ(calls().back(), "chat_world_update");
  ASSERT_TRUE(move_client_state(WORLD_RUNNING, DISCONNECTED));
  EXPECT_EQ(after(100), SERVER_DISCONNECTED);
  EXPECT_EQ(after(100), STATE_RESET_DIRECTX_LAYERS);
  EXPECT_EQ(after(10), OPEN_CONNECT_WINDOW);
  EXPECT_EQ(after(50), CHOOSING_SERVER);
  EXPECT_TRUE(open(4));
  for (int32_t id : {4, 5, 46, 1000}) close_dialog(id);
}

TEST_F(ClientStates, TheConnectWindowKeptThroughASessionIsShownAgainNotOpenedTwice) {
  store_profile_name(u"Alice");
  store_keys();
  start(role_chat);
  open_dialog(4, window_handler_for(4));  // opened at state 8, hidden during the session
  client_state = IN_WORLD;
  EXPECT_EQ(after(100), WORLD_RUNNING);
  ASSERT_TRUE(move_client_state(WORLD_RUNNING, DISCONNECTED));
  EXPECT_EQ(after(100), SERVER_DISCONNECTED);
  EXPECT_EQ(after(100), STATE_RESET_DIRECTX_LAYERS);
  EXPECT_EQ(after(10), OPEN_CONNECT_WINDOW);
  calls();
  EXPECT_EQ(after(50), CHOOSING_SERVER);
  // Code 30 with value 100 is a notification to the window already open. A second opening would
  // have recorded window(4,0) instead.
  EXPECT_EQ(calls(), (std::vector<std::string>{"window(4,30,100)"}));
  for (int32_t id : {4, 5, 46, 1000}) close_dialog(id);
}

// start_count rises at each start and returns to 0 when the window is closed. A start that finds
// it at 0 keeps the graphics settings; one that finds it above 0 knows the earlier run did not
// close and resets them.
TEST_F(ClientStates, TheStartGuardResetsRiskyGraphicsAfterAnEarlyEnd) {
  store_profile_name(u"Alice");
  store_keys();
  preferences[preference::ray_traced_mirrors] = 1;
  preferences[preference::shadows_on] = 1;
  set_preference_u32(preference::shadow_level, 4);
  set_preference_u32(preference::antialias_samples, 8);
  set_preference_u32(preference::start_count, 0);
  save_preferences();
  start(role_full_client);
  EXPECT_EQ(preference_u32(preference::start_count), 1u);
  EXPECT_EQ(preferences[preference::ray_traced_mirrors], 1) << "a first start keeps them";
  // Destroying the host sends no close input, so the counter stays at 1 and the next start raises
  // it to 2.
  window.reset();
  reset_client_window_state();
  // The run above ended without closing: the next start resets them.
  start(role_full_client);
  EXPECT_EQ(preference_u32(preference::start_count), 2u);
  EXPECT_EQ(preferences[preference::ray_traced_mirrors], 0);
  EXPECT_EQ(preferences[preference::shadows_on], 0);
  EXPECT_EQ(preference_u32(preference::shadow_level), 0u);
  // The sample count falls back to 1, not to 0 like the other settings.
  EXPECT_EQ(int32_t(preference_u32(preference::antialias_samples)), 1);
  // Closing the window resets the counter.
  window->push(window->input(input_kind::close));
  EXPECT_EQ(preference_u32(preference::start_count), 0u);
}

TEST_F(ClientStates, TheStoredPlacementIsAppliedUnlessNp) {
  set_preference_u32(preference::window_x, 300);
  set_preference_u32(preference::window_y, 200);
  set_preference_u32(preference::window_width, 500);
  set_preference_u32(preference::window_height, 400);
  save_preferences();
  for (bool keep : {false, true}) {
    client_start.keep_window_placement = keep;
    start(role_chat);
    // The stored values describe the outer window, which spans 300 to 800 across and 200 to 600
    // down. The frame takes 1 at the left, right and bottom and 24 at the top, leaving a client
    // area of 498 x 375. With np the client area is 640 x 480 at (100, 100).
    host_rect client = window->host.client_rect();
    if (keep)
      EXPECT_EQ(client, (host_rect{100, 100, 740, 580})) << "np keeps the default placement";
    else
      EXPECT_EQ(client, (host_rect{301, 224, 799, 599})) << "outer (300, 200) 500 x 400";
    window.reset();
    reset_client_window_state();
  }
  // client_start outlives the test, and the loop ends with the flag set.
  client_start.keep_window_placement = false;
}

TEST_F(ClientStates, TheSavedLanguageWinsOverTheSystemOne) {
  language_index = language_german;
  // No profile has been saved yet, so the current language is written into the profile instead of
  // being replaced by it.
  apply_saved_language();
  EXPECT_EQ(read_profile_block()[profile::language], language_german);
  store_profile_name(u"Alice");
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  profile_block block = read_profile_block();
  // A count of months, 2026 * 12 = 24312, which fits the 16-bit field.
  put_u16le(&block[profile::name_change_month], 2026 * 12);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  // The current language now differs from the saved one, so the check below can tell which of the
  // two won.
  language_index = language_french;
  apply_saved_language();
  EXPECT_EQ(language_index, language_german);
  language_index = language_english;
}

}  // namespace
}  // namespace tavrin
