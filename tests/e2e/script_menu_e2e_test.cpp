// A script's menu over the real transport: a server process holds an
// object of the chat client's avatar whose script shows its owner a menu
// when the owner arrives ("Yes:1,Other:[Maybe:2,No:0]", shown again every
// 5 s until a choice comes, since a window that opens after the menu takes
// the activation and closes it). The chat edition on the null host opens it
// at the pointer; its input script opens "Other >" and picks "No" in the
// sub-menu through the popup's own pointer path; the script answers with a menu
// naming the value it received ("You chose 0", value 100), which the
// client shows and picks in turn, and "You chose 100" comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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

// Every choice is answered with a menu naming the value received, twice.
constexpr char menu_script[] =
    "int choices;\n"
    "event owner_login(bool arrived) {\n"
    "  if (arrived) { display_menu(object_owner(), \"Yes:1,Other:[Maybe:2,No:0]\"); start_timer(1, 5.0); }\n"
    "}\n"
    "event timer(int n) {\n"
    "  if (choices == 0) { display_menu(object_owner(), \"Yes:1,Other:[Maybe:2,No:0]\"); start_timer(1, 5.0); }\n"
    "}\n"
    "event menu_selected(key avatar, int choice) {\n"
    "  choices = choices + 1;\n"
    "  if (choices <= 2) display_menu(avatar, \"You chose \" + itos(choice) + \":100\");\n"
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
      "pick Other >\n"
      "pick No\n"
      "pick You chose 0\n"
      "pick You chose 100\n",
      link());
  ASSERT_TRUE(b_->trace_shows("info: test script ended\n")) << reports();
  const std::string selected = "info: script event 8 of object 700 item 1 ended with SUCCESS";
  EXPECT_NE(server_->trace_of_this_start().find(selected), std::string::npos) << reports();
}

}  // namespace
}  // namespace tavrin
