#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/e2e/client3d_process.h"
#include "tests/support/client_inventory.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"

namespace tavrin {
namespace {

TEST(Client3dProbe, Runs) {
  install_default_db_page_cipher();
  std::filesystem::path base = std::filesystem::path("/tmp/c3d_probe");
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "server");
  uint16_t port = test::free_server_port();
  prepare_server_folder(base / "server", port);
  server_process server(base / "server");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.trace_shows("info: starting channel threads .."));
  std::filesystem::create_directories(base / "client");
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base / "client" / "INVENTORY.DB", "Cleo"));
  ASSERT_EQ(open_inventory_database((base / "client" / "INVENTORY.DB").string()), 0);
  load_preferences("none");
  set_preference_u32(preference::window_x, 0);
  set_preference_u32(preference::window_y, 0);
  set_preference_u32(preference::window_width, 642);
  set_preference_u32(preference::window_height, 385);
  set_preference_u32(preference::antialias_samples, 1);
  save_preferences();
  {
    profile_block block = read_profile_block();
    put_u32le(&block[profile::experience], 3);
    ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
    save_profile(block);
    ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  }
  close_inventory_database();
  test::client3d_process client(base / "client", "[test]\nsilence_limit_ms=60000\n");
  client.start("wait -> 16\nwait settled\nwait size=328\nwait settled\ndump_frame\n", "tavrin://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_TRUE(client.trace_shows("info: test script ended")) << client.report("client");
  std::this_thread::sleep_for(std::chrono::seconds(20));
  client.stop();
}

}  // namespace
}  // namespace tavrin
