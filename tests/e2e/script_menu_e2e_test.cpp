// A script's menu over the real transport: a server process holds an
// object of the chat client's avatar whose script shows its owner a menu
// when the owner arrives ("Yes:1,No:0", shown again every 5 s until a
// choice comes, since a window opened after the menu closes it). The chat
// edition on the null host opens it at the pointer; its input script picks
// "No" through the popup's own click path; the script answers with a menu
// naming the value it received ("You chose 0", value 100), which the
// client shows and picks in turn. The script's globals keep both values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "script/compiler/compiler.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "tests/e2e/chat_client_process.h"
#include "tests/e2e/chat_e2e_fixture.h"
#include "tests/support/client_inventory.h"

namespace tavrin {
namespace {

constexpr uint32_t menu_object = 700;

// Globals in their stored order: how many choices came, the first and the last.
constexpr char menu_script[] =
    "int choices; int first_choice; int last_choice;\n"
    "event owner_login(bool arrived) {\n"
    "  if (arrived) { display_menu(object_owner(), \"Yes:1,No:0\"); start_timer(1, 5.0); }\n"
    "}\n"
    "event timer(int n) {\n"
    "  if (choices == 0) { display_menu(object_owner(), \"Yes:1,No:0\"); start_timer(1, 5.0); }\n"
    "}\n"
    "event menu_selected(key avatar, int choice) {\n"
    "  if (choices == 0) first_choice = choice;\n"
    "  last_choice = choice;\n"
    "  choices = choices + 1;\n"
    "  if (choices == 1) display_menu(avatar, \"You chose \" + itos(choice) + \":100\");\n"
    "}\n";

std::vector<uint8_t> signature_bytes(const std::vector<uint8_t>& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  return std::vector<uint8_t>(s.bytes, s.bytes + 16);
}

// Stores a content the server's containers reference.
std::vector<uint8_t> store_referenced(uint8_t kind, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> name = signature_bytes(content);
  store_container(kind, name.data(), 0, uint32_t(content.size()), content.data());
  update_server_container_references(kind, name.data(), true);
  return name;
}

class ScriptMenuOverTheWire : public test::chat_e2e_fixture {
 protected:
  std::string folder_prefix() const override { return "tavrin_script_menu_e2e_"; }

  // The object (owned by `owner`) in area (10, 10) with its running script
  // as item 1, written while the server is stopped.
  void plant_menu_object(const uint8_t owner[16]) {
    ASSERT_EQ(open_server_database((base_ / "server" / server_database_file).string()), 0);
    {
      server_transaction transaction;
      uint8_t object[object_row_size] = {};
      object[object_x] = 10;
      object[object_y] = 10;
      object[object_exists] = 1;
      put_u16le(object + object_nr, 1);
      put_u32le(object + object_row_id, menu_object);
      std::memcpy(object + object_owner, owner, 16);
      ASSERT_EQ(db_insert(server_tables[table_object4], object, sizeof object), 0);

      const std::u16string source(std::begin(menu_script), std::end(menu_script) - 1);
      std::vector<uint8_t> source_bytes(2 * source.size());
      for (size_t i = 0; i < source.size(); ++i) put_u16le(&source_bytes[2 * i], source[i]);
      char error_line[script::compile_error_line_size] = {};
      std::unique_ptr<script::compiled_script> image;
      ASSERT_EQ(script::compile_script(source + u'\0', error_line, nullptr, 0, nullptr, &image), 0) << error_line;

      uint8_t item[item_row_size] = {};
      put_u32le(item + item_object_id, menu_object);
      put_u32le(item + item_number, 1);
      item[item_type] = item_type_script;
      item[item_state] = item_state_running;
      std::snprintf(reinterpret_cast<char*>(item + item_name), 32, "menu");
      std::memcpy(item + item_content, store_referenced(4, source_bytes).data(), 16);
      std::memcpy(item + item_code, store_referenced(5, image->bytes).data(), 16);
      ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);
    }
    close_server_database();
  }

  // Waits (at most the client's ceiling) until the server's trace of this
  // start holds the text twice.
  bool server_traces_twice(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + test::client_trace_ceiling;
    while (std::chrono::steady_clock::now() < end && server_->running()) {
      const std::string trace = server_->trace_of_this_start();
      size_t first = trace.find(text);
      if (first != std::string::npos && trace.find(text, first + 1) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The script's stored globals, read while the server is stopped.
  std::vector<uint8_t> stored_globals() {
    std::vector<uint8_t> globals;
    EXPECT_EQ(open_server_database((base_ / "server" / server_database_file).string()), 0);
    {
      server_transaction transaction;
      uint8_t item[item_row_size] = {};
      put_u32le(item + item_object_id, menu_object);
      put_u32le(item + item_number, 1);
      if (db_retrieve(server_tables[table_object_item2], item, sizeof item, search_equal, "key1") == 0 &&
          !is_null_signature(item + item_global_memory))
        globals = retrieve_container(6, item + item_global_memory, 0);
    }
    close_server_database();
    return globals;
  }
};

TEST_F(ScriptMenuOverTheWire, TheChosenEntryReachesTheScriptAndItsAnswerReachesTheClient) {
  // The first start makes the world; the object goes in while it is stopped.
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();
  server_->stop();
  std::ofstream(base_ / "server" / "tavrin_server.ini")
      << "[listen]\r\nport=" << port_ << "\r\n[settings]\r\ntrace=yes\r\n[test]\r\ntrace_script_events=yes\r\n";
  std::filesystem::create_directories(base_ / "b");
  uint8_t avatar[16] = {};
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "b" / "INVENTORY.DB", "Bert", avatar));
  ASSERT_NO_FATAL_FAILURE(plant_menu_object(avatar));
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();

  b_ = std::make_unique<test::chat_client_process>(base_ / "b", test::quick_silence);
  b_->start(
      "wait_dialog 1000\n"
      "pick No\n"
      "pick You chose 0\n",
      link());
  ASSERT_TRUE(b_->trace_shows("info: test script ended\n")) << reports();

  // Both choices ran the script's MENU_SELECTED to its end.
  const std::string selected = "info: script event 8 of object 700 item 1 ended with SUCCESS";
  ASSERT_TRUE(server_traces_twice(selected)) << reports();
  server_->stop();

  const std::vector<uint8_t> globals = stored_globals();
  ASSERT_GE(globals.size(), 12u);
  EXPECT_EQ(get_i32le(globals.data()), 2) << "choices";
  EXPECT_EQ(get_i32le(globals.data() + 4), 0) << "the first choice, No";
  EXPECT_EQ(get_i32le(globals.data() + 8), 100) << "the answer's own entry";
}

}  // namespace
}  // namespace tavrin
