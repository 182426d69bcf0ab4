// Over the wire, a server process with running scripts: a picture that a
// member drops on an object reaches the object's running script, an
// observer's does not; inter-server messages numbered 5, 7, 6, 6 from one
// server reach their target script three times. The handlers count their
// runs in their globals, read from the database once the server has
// stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/crypto/aes.h"
#include "foundation/format.h"
#include "server/core/server_clock.h"
#include "server/core/tables/layout_object4.h"
#include "script/compiler/compiler.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "tests/server/services/linked_servers.h"
#include "world_wire_fixture.h"

namespace tavrin {
namespace {

constexpr uint32_t dropped_on = 500, message_target = 600;
const uint8_t observer_code[16] = {0x0B, 0x5E, 0x27, 0xED, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const std::array<uint8_t, 8> sender_id = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};

std::string observer_reference() {
  uint8_t reference[16];
  aes_encrypt_block(reference, observer_code, observer_code, 16);
  std::string hex;
  for (uint8_t b : reference) hex += format_string("%02x", uint32_t(b));
  return hex;
}

class ScriptEventsOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    // Below 15000: such servers take messages from other servers. The
    // sender is a polling server (14xxx) that this server polls in turn.
    port_ = free_port(13000, 14000);
    sender_port_ = free_port(14000, 15000);
    ASSERT_TRUE(port_ && sender_port_);
    std::ofstream(folder_ / "tavrin_server.ini")
        << "[listen]\r\nport=" << port_ << "\r\n[settings]\r\ntrace=yes\r\nadmin_code_3="
        << observer_reference()
        << "\r\n[test]\r\ninterval_divisor=300\r\ntrace_script_events=yes\r\n";
  }

  // A running script item (item 1) of an object, whose code handles dropped
  // pictures and messages from other servers; with a place, the object
  // itself in the first area.
  static void plant_script(uint32_t object_id, bool with_object) {
    if (with_object) {
      uint8_t record[object_row_size] = {};
      record[object_x] = first_x;
      record[object_y] = row_y;
      record[object_exists] = 1;
      put_u16le(record + object_nr, 1);
      put_u32le(record + object_row_id, object_id);
      ASSERT_EQ(db_insert(server_tables[table_object4], record, sizeof record), 0);
    }
    const std::u16string source =
        u"int drops; int messages; event image_dropped() { drops += 1; } "
        u"event tavrin_message_received(tid t, int n, string s) { messages += 1; }";
    char error_line[script::compile_error_line_size] = {};
    std::unique_ptr<script::compiled_script> image;
    ASSERT_EQ(script::compile_script(std::u16string(source) + u'\0', error_line, nullptr, 0, nullptr,
                                     &image),
              0)
        << error_line;
    const std::vector<uint8_t> code_signature = signature_of(image->bytes);
    store_container(5, code_signature.data(), 0, uint32_t(image->bytes.size()),
                    image->bytes.data());
    update_server_container_references(5, code_signature.data(), true);
    uint8_t item[item_row_size] = {};
    put_u32le(item + item_object_id, object_id);
    put_u32le(item + item_number, 1);
    item[item_type] = item_type_script;
    item[item_state] = item_state_running;
    std::memcpy(item + item_code, code_signature.data(), 16);
    ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);
  }

  // An int of the stored globals of item 1 of the object, read after the
  // server stopped (-1 when none are stored).
  int32_t stored_global(uint32_t object_id, uint32_t offset) {
    EXPECT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    int32_t value = -1;
    {
      server_transaction transaction;
      uint8_t item[item_row_size] = {};
      put_u32le(item + item_object_id, object_id);
      put_u32le(item + item_number, 1);
      if (db_retrieve(server_tables[table_object_item2], item, sizeof item, search_equal, "key1") == 0 &&
          !is_null_signature(item + item_global_memory)) {
        const std::vector<uint8_t> globals = retrieve_container(6, item + item_global_memory, 0);
        if (globals.size() >= offset + 4) value = get_i32le(globals.data() + offset);
      }
    }
    close_server_database();
    return value;
  }

  // The scripts, and the sending server's address: this test's own port.
  void plant_scripts_and_sender() {
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    load_server_id();
    std::memcpy(own_id_.data(), server_id.data(), 8);
    {
      server_transaction transaction;
      plant_script(dropped_on, true);
      plant_script(message_target, false);
      linked_server sender;
      sender.port = sender_port_;
      sender.id = sender_id;
      // Fresh, or a login's address list would drop it.
      const uint32_t now = uint32_t(current_utc_filetime() / 3000000000ull);
      std::vector<uint8_t> row = url_row_of(sender, now);
      ASSERT_EQ(db_insert(server_tables[table_server_url2], row.data(), row.size()), 0);
    }
    close_server_database();
  }

  size_t trace_count(const std::string& text) {
    return count_of(server_.trace_of_this_start(), text);
  }
  uint16_t sender_port_ = 0;
  std::array<uint8_t, 8> own_id_{};
};

TEST_F(ScriptEventsOverTheWire, DroppedPicturesAndMessagesReachTheirScripts) {
  start();
  server_.stop();
  plant_domain(1);
  plant_scripts_and_sender();
  start();

  // The builder is a member; the watcher is a member too, logged in as an
  // observer.
  log_in(builder, *builder_account_);
  ASSERT_EQ(watcher.connect(folder_.string(), port_), 0);
  test::response_fields fields;
  fields.port = port_;
  fields.new_token[0] = uint8_t(++logins_);
  fields.token_number = 255;
  std::memcpy(fields.admin_codes, observer_code, 16);
  ASSERT_EQ(watcher.log_in(*watcher_account_, fields).size(), 604u)
      << server_.trace_of_this_start();

  std::vector<uint8_t> drop(49, 0);
  put_u32le(drop.data(), REQUEST_TYPE_EVENT_DROP_IMAGE);
  std::memset(drop.data() + 4, 0x77, 16);
  put_u32le(drop.data() + 20, dropped_on);
  watcher.send(6, drop);
  builder.send(6, drop);
  const std::string drop_done = "end     REQUEST_TYPE_EVENT_DROP_IMAGE";
  ASSERT_TRUE(wait_until([&] { return trace_count(drop_done) == 2; }));
  EXPECT_EQ(trace_count("info: script event 12 queued for object 500 item 1"), 1u);

  // Another server (this test, from the sender's address) answers this
  // server's poll, which makes it a trusted sender, then sends to the
  // target script.
  test::loopback_client sender;
  ASSERT_EQ(sender.listen(folder_.string(), sender_port_), 0);
  std::vector<uint8_t> no_home_servers(8, 0);
  put_u32le(no_home_servers.data(), REPLY_TYPE_CHANGED_HOME_SERVERS);
  const std::string answered = "end     REPLY_TYPE_CHANGED_HOME_SERVERS";
  ASSERT_TRUE(wait_until([&] {
    uint32_t poll = 0;
    std::vector<uint8_t> job = sender.receive_from(7, 1000, poll);
    if (job.size() >= 4 && get_u32le(job.data()) == REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS)
      sender.send_to(poll, 7, no_home_servers);
    return trace_count(answered) > 0;
  }, 180)) << server_.trace_of_this_start();
  ASSERT_EQ(sender.open_connection(port_), 0);
  for (uint32_t number : {5u, 7u, 6u, 6u}) {
    std::vector<uint8_t> message(82 + 2 * 2, 0);
    put_u32le(message.data(), REQUEST_TYPE_INTERTAVRIN_MESSAGE);
    put_u32le(message.data() + 4, number);
    std::memcpy(message.data() + 8, sender_id.data(), 8);
    put_u32le(message.data() + 16, 33);  // the sending script's object
    std::memset(message.data() + 20, 0x44, 16);
    std::memcpy(message.data() + 36, own_id_.data(), 8);
    put_u32le(message.data() + 44, message_target);
    put_u16le(message.data() + 80, 2);
    put_u16le(message.data() + 82, u'h');
    put_u16le(message.data() + 84, u'i');
    sender.send(6, message);
  }
  // The messages wait until the sender has acknowledged the server's probe,
  // then three of the four reach the target script.
  const std::string message_queued = "info: script event 23 queued for object 600 item 1";
  ASSERT_TRUE(wait_until([&] { return trace_count(message_queued) == 3; }))
      << server_.trace_of_this_start();
  EXPECT_EQ(trace_count("intertavrin message refused"), 0u);
  // The runs end; the watcher's next request on channel 6 is served after
  // the transaction that stored them.
  ASSERT_TRUE(wait_until([&] {
    return trace_count("info: script event 12 of object 500 item 1 ended with SUCCESS") == 1 &&
           trace_count("info: script event 23 of object 600 item 1 ended with SUCCESS") == 3;
  })) << server_.trace_of_this_start();
  watcher.send(6, drop);
  ASSERT_TRUE(wait_until([&] { return trace_count(drop_done) == 3; }));
  const std::string trace = server_.trace_of_this_start();
  server_.stop();
  EXPECT_EQ(stored_global(dropped_on, 0), 1) << trace;
  EXPECT_EQ(stored_global(message_target, 4), 3) << trace;
}

}  // namespace
}  // namespace tavrin
