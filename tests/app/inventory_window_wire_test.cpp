// The inventory window as a new user meets it, over the real transport:
// the client core logged in to a server process (through a scripted world
// client carrying its jobs), F4 opens the window, the Import button's file
// chooser gives a PNG, the picture made a skin layer (what its Properties
// window will set) is worn from the popup menu, and the server asks for the
// composed picture, gets it and tells another client of the new skin.
// Deleting the picture and purging the Trash leave a sound tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/inventory_bindings.h"
#include "client/core/appearance_events.h"
#include "client/core/cache_database.h"
#include "client/core/client_stand_ins.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "gui/dialog_events.h"
#include "gui/list_control.h"
#include "gui/popup_menu.h"
#include "images/image_writer.h"
#include "inventory/appearance_senders.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_commands.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/skin_composition.h"
#include "tests/gui/dialog_harness.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"
#include "ui/inventory_menu.h"
#include "ui/inventory_window.h"
#include "ui/window_catalogue.h"

namespace tavrin {
namespace {

namespace c = inventory_control;

// The client core's transport: every job put goes out through the world
// client; the SET_SKIN requests are counted.
class world_client_io final : public transport_io {
 public:
  explicit world_client_io(test::world_client& client) : client_(client) {}
  get_job_result get_job(channel_number, connection_number& connection, std::vector<uint8_t>&, uint32_t) override {
    connection = connection_number{0xFFFFFFFFu};
    return job_time_out;
  }
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    if (size >= 4 && get_u32le(job) == REQUEST_TYPE_SET_SKIN) {
      std::lock_guard<std::mutex> hold(lock_);
      ++skin_requests_;
    }
    client_.send(uint8_t(to_index(channel)), std::vector<uint8_t>(job, job + size));
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return 0; }
  uint32_t skin_requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return skin_requests_;
  }

 private:
  test::world_client& client_;
  std::mutex lock_;
  uint32_t skin_requests_ = 0;
};

std::vector<uint8_t> move_request(uint32_t x) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

dialog_thread* menu_windows = nullptr;

class InventoryWindowOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    language_index = language_english;  // the lines' texts below
    client_folder_ = folder_ / "client";
    std::filesystem::create_directories(client_folder_);
    ASSERT_EQ(open_inventory_database((client_folder_ / "INVENTORY.DB").string()), 0);
    ASSERT_EQ(open_cache_database((client_folder_ / "client-cache.db").string()), 0);
    create_default_tree();
    set_client_io(&io_);
    set_server_connection(3, {});
    set_inventory_client_calls(inventory_calls_with_windows());
    bind_inventory_to_client_core();
    reset_appearance_senders();
    reset_window_open_flags();
    client_window_hooks hooks;
    hooks.handler_for = handler_for_window;
    hooks.toggle_inventory = toggle_inventory_dialog;
    set_client_window_hooks(hooks);
    // A chosen menu entry runs after the menu has closed, as the main
    // window defers it.
    menu_windows = &windows;
    gui_main_hooks main_hooks;
    main_hooks.defer_menu_call = [](menu_callback callback, int64_t command, int32_t owner) {
      menu_windows->post_there([=] { callback(command, owner); });
    };
    set_gui_main_hooks(main_hooks);
  }
  void TearDown() override {
    windows.run_there([] {
      init_popup_menu();
      reset_popup_menu(popup_menu_base);
      for (window_handle window : dialog_windows())
        if (dialog_record* record = dialog_record_of(window)) close_dialog(record->id);
    });
    set_inventory_file_chooser({});
    set_gui_main_hooks({});
    menu_windows = nullptr;
    join_appearance_senders();
    set_client_window_hooks({});
    set_skin_signature_reader(nullptr);
    set_inventory_client_calls({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
    close_cache_database();
    close_inventory_database();
    WorldOverTheWire::TearDown();
  }
  std::string write_picture(const std::string& name) {
    rgba_image picture;
    picture.width = picture.height = 16;
    for (uint32_t i = 0; i < 16 * 16; ++i) picture.pixels.insert(picture.pixels.end(), {40, 90, uint8_t(i), 255});
    image_save_options options;
    options.format = image_format_png;
    std::optional<std::vector<uint8_t>> bytes;
    EXPECT_GE(save_image(picture, options, bytes), 0);
    const std::string path = (client_folder_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr && bytes) {
      std::fwrite(bytes->data(), 1, bytes->size(), f);
      std::fclose(f);
    }
    return path;
  }
  void settle() {
    windows.run_there([&] { windows.system().drain(); });
  }
  void event(int32_t code, int32_t control, int32_t d2 = 0, int32_t d3 = 0, int32_t d4 = 0) {
    windows.run_there([&] {
      dialog_record* saved = current_dialog();
      set_current_dialog(dialog_record_of(get_dialog_window(inventory_dialog)));
      dialog_event e;
      e.dialog_id = inventory_dialog;
      e.code = code;
      e.control_id = control;
      e.data[2] = d2;
      e.data[3] = d3;
      e.data[4] = d4;
      inventory_window_handler(&e);
      set_current_dialog(saved);
      windows.system().drain();
    });
  }
  int32_t index_of(const std::string& text) {
    int32_t found = 0;
    windows.run_there([&] {
      dialog_record* saved = current_dialog();
      set_current_dialog(dialog_record_of(get_dialog_window(inventory_dialog)));
      for (int32_t i = 1; i <= get_item_count(c::tree) && found == 0; ++i) {
        char line[600] = {};
        get_item_text_8bit(i, line, 600, c::tree);
        if (text == line) found = i;
      }
      set_current_dialog(saved);
    });
    return found;
  }
  // Waits, a ceiling of minutes, until the window is ready again.
  bool wait_until_ready() {
    const auto end = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < end) {
      settle();
      if (inventory_window_state().ready) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path client_folder_;
  test::world_client a_, b_;
  world_client_io io_{a_};
  dialog_thread windows;
};

TEST_F(InventoryWindowOverTheWire, APictureImportedAndWornFromTheMenuReachesTheServer) {
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  a_.send(0, move_request(uint32_t(first_x) << 24 | 1000u << 8));
  b_.send(0, move_request(uint32_t(first_x) << 24 | 11000u << 8));
  ASSERT_EQ(b_.receive_type(2, EVENT_TYPE_STOP_ALL_ANIMATIONS).size(), 6u) << server_.trace_of_this_start();

  // F4 (the client core's toggle, as its key table calls it).
  toggle_inventory_window();
  settle();
  windows.run_there([] { ASSERT_NE(get_dialog_window(inventory_dialog), 0u); });

  // Import: the chooser gives the PNG; the import thread stores it.
  const std::string path = write_picture("Sky Blue.png");
  set_inventory_file_chooser([path](const std::string&, std::u16string& chosen, std::string& bytes, std::string& in) {
    chosen = std::u16string(path.begin(), path.end());
    bytes = path;
    in = path.substr(0, path.rfind('/'));
    return true;
  });
  event(dialog_event_button, c::import_button);
  ASSERT_TRUE(wait_until_ready());
  ASSERT_EQ(index_of("Inventory"), 1);
  event(dialog_event_tree_expand, c::tree, 1);
  const int32_t textures = index_of("Textures");
  ASSERT_GT(textures, 1);
  event(dialog_event_tree_expand, c::tree, textures);
  const int32_t line = index_of("TEX Sky Blue");
  ASSERT_GT(line, 0);
  int64_t key = no_item;
  windows.run_there([&] {
    dialog_record* saved = current_dialog();
    set_current_dialog(dialog_record_of(get_dialog_window(inventory_dialog)));
    key = line_key(line);
    set_current_dialog(saved);
  });

  // Made a skin layer of the chest, as its Properties window will do.
  {
    inventory_transaction transaction;
    item_row row = require_item(key, "test");
    row[item_field::wear_data + texture_wear::skin_layer] = 1;
    row[item_field::wear_data + texture_wear::part] = 1;
    update_item(row, "test");
    ASSERT_EQ(transaction.commit(), 0);
  }

  // A right click on the line opens the menu; its first entry is Wear.
  event(dialog_event_context, c::tree, line, 40, 60);
  EXPECT_TRUE(current_menu_permissions()[command_wear]);
  int32_t x = 0, y = 0;
  windows.run_there([&] {
    window_rect r = windows.system().rect(get_dialog_window(popup_menu_base));
    x = r.left + 2 + 14;
    y = r.top + 2 + 8;
  });
  user_input hands(windows);
  hands.click(x, y);
  settle();
  settle();
  join_appearance_senders();
  const uint32_t sent = io_.skin_requests();
  ASSERT_GT(sent, 0u) << "Wear from the menu sends the composed skin";
  const skin_signatures composed = skin_texture_signatures();

  // The server asks for each composed picture, receives it and tells the
  // other client of each new skin part.
  for (uint32_t i = 0; i < sent; ++i) {
    std::vector<uint8_t> unknown = a_.receive_type(6, EVENT_TYPE_SKIN_UNKNOWN);
    ASSERT_EQ(unknown.size(), 8u) << server_.trace_of_this_start();
    treat_event_skin_unknown(3, unknown.data(), uint32_t(unknown.size()), false);
  }
  for (uint32_t i = 0; i < sent; ++i) {
    std::vector<uint8_t> new_skin = b_.receive_type(2, EVENT_TYPE_NEW_SKIN);
    ASSERT_EQ(new_skin.size(), 26u) << server_.trace_of_this_start();
    const uint32_t part = get_u32le(new_skin.data() + 6);
    ASSERT_LT(part, composed.size());
    EXPECT_EQ(std::vector<uint8_t>(new_skin.begin() + 10, new_skin.end()),
              std::vector<uint8_t>(composed[part].begin(), composed[part].end()));
  }

  // Delete, then Purge Trash, as their menu entries notify the window.
  auto choose = [&](int32_t command) {
    windows.run_there([&] { notify_dialog(inventory_dialog, first_menu_value + command); });
    settle();
  };
  choose(command_delete);
  const int32_t trash = index_of("Trash");
  ASSERT_GT(trash, 0);
  event(dialog_event_context, c::tree, trash, 40, 60);
  EXPECT_TRUE(current_menu_permissions()[command_purge_trash]);
  windows.run_there([] {
    init_popup_menu();
    reset_popup_menu(popup_menu_base);
  });
  choose(command_purge_trash);
  settle();
  join_appearance_senders();
  inventory_transaction transaction;
  check_inventory_tree();
  EXPECT_EQ(item_link(require_item(key, "test"), item_field::parent), trash_folder);  // still worn: kept
  EXPECT_EQ(transaction.commit(), 0);
}

}  // namespace
}  // namespace tavrin
