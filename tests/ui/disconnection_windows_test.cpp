// The client windows after the server goes away: the client's main window on
// the null host with the real window handlers, a fake server whose login
// connection finishes, and the clean-up of the disconnected state closing
// the world's windows in their order while the others stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_channels.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/file_drops.h"
#include "client/core/frame_driver.h"
#include "client/core/installation_keys.h"
#include "client/core/known_servers.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "foundation/role.h"
#include "gui/dialogs.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_database.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/client/core/main_window_fixture.h"
#include "ui/notice_windows.h"
#include "ui/profile_slots.h"
#include "ui/window_catalogue.h"

namespace tavrin {
namespace {

constexpr uint32_t server_connection_number = 7;

// Closed at the disconnection, in this order (the Walk window's own
// visibility call comes between 6 and 8 in the full edition).
const std::vector<int32_t> closed_in_order = {6,  8,  7,  9,  10, 11, 12, 15, 16, 17, 18, 19, 21, 22, 23,
                                              24, 26, 27, 32, 28, 30, 31, 33, 34, 35, 36, 37, 38, 39, 40,
                                              41, 42, 43, 45, 47, 49, 4000, 4001, 4002, 4100, 4101, 4102};
// Left open: the first start's, the connect window, people, search land,
// roles, tutorial, backup download, toolbar, inventory backup and restore,
// the ten profiles, the conversation and a script editor.
const std::vector<int32_t> kept_open = {1,   2,   4,   5,   13,  14,  29,  44,  46,  50,   51,  130,
                                        131, 132, 133, 134, 135, 136, 137, 138, 139, 1000, 4500};

// Every client window's own handler, with its close event noted in the
// stand-in log so that closes and the clean-up's other steps read as one order.
void noting_handler(dialog_event* event) {
  if (event->code == dialog_event_close) note_stand_in_call("close(" + std::to_string(event->dialog_id) + ")");
  handler_for_window(event->dialog_id)(event);
}

dialog_handler noting_handler_for(int32_t) { return noting_handler; }

void store_profile_name(std::u16string_view name) {
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  profile_block block = read_profile_block();
  for (size_t i = 0; i < profile::avatar_name_units; ++i)
    put_u16le(&block[profile::avatar_name + 2 * i], i < name.size() ? name[i] : 0);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
}

void store_keys() {
  key_generation_hooks hooks;
  hooks.bits = 1024;
  hooks.name_ready = [] { return true; };
  hooks.sleep_ms = [](uint32_t) {};
  ASSERT_TRUE(key_generation_thread(hooks));
}

class DisconnectedWindows : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    language_index = language_english;
    preferences = preferences_start_values();
    load_preferences(path("preferences.dat"));
    preferences[preference::several_instances] = 1;  // no single-instance file in the test's folder
    save_preferences();
    default_servers_prepared = true;
    reset_client_window_state();
    reset_window_open_flags();
    reset_notice_windows();
    reset_profile_slots();
    saved_role = process_role;
    client_window_hooks hooks;
    hooks.handler_for = noting_handler_for;
    set_client_window_hooks(hooks);
    io.next_connection = int32_t(server_connection_number);
    set_client_io(&io);
    store_profile_name(u"Alice");
    store_keys();
    create_default_tree();  // the inventory window shows it
  }
  void TearDown() override {
    if (window) {
      for (int32_t id : open_ids()) close_dialog(id);
    }
    window.reset();
    stop_drop_thread(start_drop_thread());  // no joinable drop thread reaches the exit
    set_client_window_hooks({});
    set_server_connection(-1, {});
    set_client_io(nullptr);
    set_client_state(CHECK_KEYS);
    process_role = saved_role;
    take_stand_in_calls();
    CacheFolder::TearDown();
  }
  void start_in_world(uint8_t role) {
    process_role = role;
    window = std::make_unique<main_window_on_null_host>(client_window_event);
    window_event event;
    event.kind = event_start;
    client_window_event(event);
    window->system.drain();
    set_server_connection(int32_t(server_connection_number), {});
    client_state = IN_WORLD;
    window->advance(100);
    if (role == role_full_client) {
      ASSERT_TRUE(move_client_state(GAME_INIT_FIRST_FRAME, WORLD_RUNNING));  // the first frame
    }
    ASSERT_EQ(client_state, WORLD_RUNNING);
  }
  // Opens every window of both lists that the world's entry did not open.
  void open_the_listed_windows() {
    std::vector<int32_t> all = closed_in_order;
    all.insert(all.end(), kept_open.begin(), kept_open.end());
    for (int32_t id : all) {
      if (get_dialog_window(id)) continue;
      if ((id >= 1 && id <= 51) || id == conversation_window) window_open_flag(id) = 1;
      open_dialog(id, noting_handler);
    }
    window->system.drain();
    ASSERT_EQ(open_ids().size(), all.size());
  }
  // The fake server ends the login connection; channel 2 takes it.
  void server_goes_away() {
    io.script.push_back({job_connection_finished, server_connection_number, {}});
    client_channel_loop loop(2, default_client_channel_hooks());
    loop.pass();
  }
  std::vector<int32_t> open_ids() {
    std::vector<int32_t> ids;
    for (window_handle open : window->system.z_order())
      if (dialog_record* record = dialog_record_of(open)) ids.push_back(record->id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  fake_client_io io;
  std::unique_ptr<main_window_on_null_host> window;
  uint8_t saved_role = 0;
};

TEST_F(DisconnectedWindows, TheCleanUpClosesTheWorldWindowsInOrderAndLeavesTheOthersOpen) {
  for (uint8_t role : {role_full_client, role_chat}) {
    SCOPED_TRACE(int(role));
    start_in_world(role);
    open_the_listed_windows();
    take_stand_in_calls();

    server_goes_away();
    EXPECT_EQ(client_state, DISCONNECTED);
    if (role == role_full_client) {
      // The full edition leaves the world at its next frame.
      window->advance(1000);
      EXPECT_EQ(client_state, DISCONNECTED);
      engine_update();
    } else {
      window->advance(100);
    }
    EXPECT_EQ(client_state, SERVER_DISCONNECTED);
    take_stand_in_calls();
    window->advance(role == role_full_client ? 1000 : 100);
    EXPECT_EQ(client_state, STATE_RESET_DIRECTX_LAYERS);

    std::vector<std::string> expected;
    for (int32_t id : closed_in_order) {
      expected.push_back("close(" + std::to_string(id) + ")");
      if (id == 6 && role == role_full_client) expected.push_back("set_arrow_walk_window(0)");
      if (id == 49) expected.push_back("release_voice");
    }
    std::vector<std::string> seen = take_stand_in_calls();
    std::vector<std::string> steps;
    for (const std::string& call : seen)
      if (call.rfind("close(", 0) == 0 || call == "release_voice" ||
          call.rfind("set_arrow_walk_window", 0) == 0)
        steps.push_back(call);
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(open_ids(), kept_open);

    for (int32_t id : kept_open) close_dialog(id);
    window.reset();
    reset_client_window_state();
    reset_window_open_flags();
    reset_profile_slots();
  }
}

}  // namespace
}  // namespace tavrin
