// Over the wire, a server process compiles and starts the scripts that
// clients add to objects: a bad script gets the compiler's line, a good one
// runs, identical scripts share one stored code image, the owner-only
// built-ins compile for the owner alone, and the START events run: the
// queue is empty once the server has stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "images/container_blob.h"
#include "script/compiler/compiler.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/container_references.h"
#include "server/core/tables/layout_script_queue3.h"
#include "foundation/object_rights.h"
#include "server/world/containers.h"
#include "tests/server/world/world_wire_fixture.h"

namespace tavrin {
namespace {

constexpr uint8_t source_kind = 4;

std::vector<uint8_t> utf16_bytes(const std::string& text) {
  std::vector<uint8_t> out(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) put_u16le(&out[2 * i], uint8_t(text[i]));
  return out;
}

class ScriptItemsOverTheWire : public WorldOverTheWire {
 protected:
  // The next channel-6 job of that type (other jobs are passed over).
  static std::vector<uint8_t> next_of(test::loopback_client& client, uint32_t type) {
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> job = client.receive(6, wait_ceiling_ms);
      if (job.empty()) return job;
      if (get_u32le(job.data()) == type) return job;
    }
    return {};
  }
  uint32_t create_object() {
    builder.send(6, create_request());
    std::vector<uint8_t> fixed = next_of(watcher, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
    EXPECT_GE(fixed.size(), 12u) << server_.trace_of_this_start();
    return fixed.size() >= 12 ? get_u32le(fixed.data() + 8) : 0;
  }
  // Uploads the source; its signature.
  static std::vector<uint8_t> upload(test::loopback_client& client, const std::string& text) {
    const std::vector<uint8_t> bytes = utf16_bytes(text);
    client.send(6, put_request(source_kind, bytes));
    return signature_of(bytes);
  }
  static std::vector<uint8_t> item_fields(const std::string& name,
                                          const std::vector<uint8_t>& source,
                                          uint8_t kind = source_kind) {
    std::vector<uint8_t> fields(69, 0);
    fields[0] = kind;
    std::memcpy(fields.data() + 1, name.data(), name.size());
    std::memcpy(fields.data() + 33, source.data(), 16);
    return fields;
  }
  static void add(test::loopback_client& client, uint32_t object_id, const std::string& name,
                  const std::vector<uint8_t>& source, uint8_t kind = source_kind) {
    std::vector<uint8_t> job(8, 0);
    put_u32le(job.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
    put_u32le(job.data() + 4, object_id);
    const std::vector<uint8_t> fields = item_fields(name, source, kind);
    job.insert(job.end(), fields.begin(), fields.end());
    client.send(6, job);
  }
  static void update(test::loopback_client& client, uint32_t object_id, uint32_t item,
                     const std::string& name, const std::vector<uint8_t>& source) {
    std::vector<uint8_t> job(12, 0);
    put_u32le(job.data(), REQUEST_TYPE_UPDATE_OBJECT_ITEM);
    put_u32le(job.data() + 4, object_id);
    put_u32le(job.data() + 8, item);
    const std::vector<uint8_t> fields = item_fields(name, source);
    job.insert(job.end(), fields.begin(), fields.end());
    client.send(6, job);
  }
  // The state byte of an added or updated item's event.
  static uint8_t state_in(const std::vector<uint8_t>& event) {
    return event.size() >= 88 ? event[8 + entry_state] : 0;
  }
  // The (script key, event) of every queued event, read from the stopped
  // server's database.
  std::vector<std::pair<uint64_t, int32_t>> queued_events() {
    std::vector<std::pair<uint64_t, int32_t>> out;
    EXPECT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    {
      server_transaction transaction;
      std::vector<uint8_t> row(script_event_row_size, 0);
      uint16_t mode = search_first;
      while (db_retrieve(server_tables[table_script_queue3], row.data(), row.size(), mode,
                         "key1") == 0) {
        mode = search_greater;
        out.push_back({get_u64le(row.data() + queued_script), get_i32le(row.data() + queued_event)});
      }
    }
    close_server_database();
    return out;
  }
  static std::string error_line_of(const std::vector<uint8_t>& event) {
    if (event.size() < 124) return "";
    return std::string(reinterpret_cast<const char*>(event.data() + 4), strnlen(
        reinterpret_cast<const char*>(event.data() + 4), 120));
  }
};

TEST_F(ScriptItemsOverTheWire, ScriptsCompileStartAndShareTheirImage) {
  start_with_both_listening(senior_builder_rank);
  const uint32_t first = create_object();
  const uint32_t second = create_object();
  ASSERT_NE(first, 0u);
  const std::vector<uint8_t> bad = upload(builder, "event start() { x = 1; }");
  const std::vector<uint8_t> good = upload(builder, "event start() { }");
  const std::vector<uint8_t> rank =
      upload(builder, "event start() { key k = {all => 0}; set_avatar_rank(k, 3); media_seek(k, 3, 1.0); }");

  // Both clients listen to the area: each change reaches both.
  auto both_hear = [&](uint32_t type, uint8_t state) {
    for (test::loopback_client* client : {&builder, &watcher})
      EXPECT_EQ(state_in(next_of(*client, type)), state) << server_.trace_of_this_start();
  };

  // A bad script is kept, not running; changed to itself it reports its error.
  add(builder, first, "bad", bad);
  both_hear(EVENT_TYPE_OBJECT_ITEM_ADDED, 1);
  update(builder, first, 0, "bad", bad);
  const std::string line = error_line_of(next_of(builder, EVENT_TYPE_COMPILE_ERROR));
  EXPECT_EQ(line.rfind("line 1 col ", 0), 0u) << line;
  both_hear(EVENT_TYPE_OBJECT_ITEM_UPDATED, 1);
  update(builder, first, 0, "good", good);
  both_hear(EVENT_TYPE_OBJECT_ITEM_UPDATED, 2);
  add(builder, second, "good", good);
  both_hear(EVENT_TYPE_OBJECT_ITEM_ADDED, 2);

  // The owner-only built-in: refused for a senior builder, compiled for the owner.
  add(watcher, first, "rank", rank);
  both_hear(EVENT_TYPE_OBJECT_ITEM_ADDED, 1);
  update(watcher, first, 1, "rank", rank);
  const std::string refused = error_line_of(next_of(watcher, EVENT_TYPE_COMPILE_ERROR));
  EXPECT_NE(refused.find("can only be compiled by object owner"), std::string::npos) << refused;
  both_hear(EVENT_TYPE_OBJECT_ITEM_UPDATED, 1);
  update(builder, first, 1, "rank", rank);
  both_hear(EVENT_TYPE_OBJECT_ITEM_UPDATED, 2);

  // The STARTs run, the rank script's last (its key is the highest): after
  // the rank it seeks with a mode out of range and stops, which both
  // clients hear once the tick that ran them is stored.
  both_hear(EVENT_TYPE_OBJECT_ITEM_UPDATED, 3);
  server_.stop();
  EXPECT_TRUE(queued_events().empty());
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  std::vector<uint8_t> code_signature;
  {
    server_transaction transaction;
    std::vector<uint8_t> item(480, 0);
    put_u32le(item.data(), second);
    ASSERT_EQ(db_retrieve(server_tables[table_object_item2], item.data(), item.size(), search_equal,
                          "key1"),
              0);
    code_signature.assign(item.begin() + 76, item.begin() + 92);
    std::vector<uint8_t> head(container_row_size, 0);
    ASSERT_TRUE(read_container_head(5, code_signature.data(), head.data()));
    EXPECT_EQ(get_u32le(head.data() + container_reference_count), 2u);
  }
  close_server_database();
}

// A client whose clothes are still loading touches an object whose touch
// handler dresses it with a texture: the script waits, and the texture
// reaches the client once its clothes are reported sent.
TEST_F(ScriptItemsOverTheWire, WearingWaitsUntilTheClothesOfTheToucherArrived) {
  std::ofstream(folder_ / "tavrin_server.ini")
      << "[listen]\r\nport=" << port_
      << "\r\n[settings]\r\ntrace=yes\r\n[test]\r\ntrace_script_events=yes\r\n";
  start_with_both_listening(senior_builder_rank);
  const uint32_t object = create_object();
  ASSERT_NE(object, 0u);
  // A picture of 4 x 4 raw pixels.
  std::vector<uint8_t> picture(container_blob_header_size + 4 * 4 * 4, 0x5C);
  std::fill(picture.begin(), picture.begin() + container_blob_header_size, 0);
  picture[blob_format_and_class] = blob_picture_format;
  picture[blob_width] = 4;
  picture[blob_height] = 4;
  builder.send(6, put_request(1, picture));
  add(builder, object, "shirt", signature_of(picture), 1);
  ASSERT_FALSE(next_of(builder, EVENT_TYPE_OBJECT_ITEM_ADDED).empty()) << server_.trace_of_this_start();
  const std::vector<uint8_t> dress =
      upload(builder, "event touch() { wear_texture(touched_avatar(), \"shirt\", false); }");
  add(builder, object, "dress", dress);
  update(builder, object, 1, "dress", dress);
  ASSERT_TRUE(server_.trace_shows("item 1 ended with SUCCESS")) << server_.trace_of_this_start();

  std::vector<uint8_t> touch(33, 0);
  put_u32le(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  put_u32le(touch.data() + 4, object);
  watcher.send(2, touch);
  ASSERT_TRUE(server_.trace_shows("item 1 ended with E_WAITING_FOR_CLOTHES")) << server_.trace_of_this_start();

  std::vector<uint8_t> sent(4, 0);
  put_u32le(sent.data(), REQUEST_TYPE_ALL_CLOTHES_SENT);
  watcher.send(6, sent);
  const std::vector<uint8_t> given = next_of(watcher, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  ASSERT_EQ(given.size(), 80u) << server_.trace_of_this_start();
  const std::vector<uint8_t> shirt = signature_of(picture);
  EXPECT_NE(std::search(given.begin(), given.end(), shirt.begin(), shirt.end()), given.end());
}

// A script item (item 1) of an object on the first area with its code
// image stored, in state 2; returns the row.
std::vector<uint8_t> plant_running_script(uint32_t object_id, const std::u16string& source,
                                          bool with_object) {
  if (with_object) {
    uint8_t record[object_row_size] = {};
    record[object_x] = first_x;
    record[object_y] = row_y;
    record[object_exists] = 1;
    put_u16le(record + object_nr, uint16_t(object_id));
    put_u32le(record + object_row_id, object_id);
    EXPECT_EQ(db_insert(server_tables[table_object4], record, sizeof record), 0);
  }
  char error_line[script::compile_error_line_size] = {};
  std::unique_ptr<script::compiled_script> image;
  EXPECT_EQ(script::compile_script(source + u'\0', error_line, nullptr, 0, nullptr, &image), 0)
      << error_line;
  const std::vector<uint8_t> code = signature_of(image->bytes);
  store_container(5, code.data(), 0, uint32_t(image->bytes.size()), image->bytes.data());
  update_server_container_references(5, code.data(), true);
  std::vector<uint8_t> item(480, 0);
  put_u32le(item.data(), object_id);
  put_u32le(item.data() + 4, 1);
  item[8] = 4;
  item[16] = uint8_t('a' + object_id % 26);
  item[64] = 2;
  std::memcpy(item.data() + 76, code.data(), 16);
  EXPECT_EQ(db_insert(server_tables[table_object_item2], item.data(), item.size()), 0);
  return item;
}

TEST_F(ScriptItemsOverTheWire, DamagedScriptsDoNotStopTheStart) {
  std::ofstream(folder_ / "tavrin_server.ini")
      << "[listen]\r\nport=" << port_
      << "\r\n[settings]\r\ntrace=yes\r\n[test]\r\ntrace_script_events=yes\r\n";
  start();
  server_.stop();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    server_transaction transaction;
    const std::u16string restart = u"int g; event server_restart() { g = 1; }";
    plant_running_script(700, restart, true);  // sound
    // Its image overwritten.
    std::vector<uint8_t> damaged = plant_running_script(701, u"event server_restart() { }", true);
    std::vector<uint8_t> image = retrieve_container(5, damaged.data() + 76, 0);
    for (size_t i = 52; i < image.size(); ++i) image[i] = 0xFF;
    update_container(5, damaged.data() + 76, uint32_t(image.size()), image.data());
    // A stored global memory shorter than the image's.
    std::vector<uint8_t> short_memory = plant_running_script(702, restart, true);
    const uint8_t memory_signature[16] = {190, 2, 0, 0, 1, 0, 0, 0, 1};
    const uint8_t three[3] = {1, 2, 3};
    store_container(6, memory_signature, 0, 3, three);
    std::memcpy(short_memory.data() + 92, memory_signature, 16);
    ASSERT_EQ(db_update(server_tables[table_object_item2], short_memory.data(),
                        short_memory.size(), "key1"),
              0);
    // An owner-login script whose object is gone.
    plant_running_script(703, u"event owner_login(bool b) { } event server_restart() { }", false);
  }
  close_server_database();
  start();
  // The sound scripts run their SERVER_RESTART.
  for (uint32_t object_id : {700u, 703u})
    EXPECT_TRUE(server_.trace_shows("info: script event 3 of object " + std::to_string(object_id) +
                                    " item 1 ended with SUCCESS"))
        << server_.trace_of_this_start();
  const std::string trace = server_.trace_of_this_start();
  server_.stop();
  EXPECT_NE(trace.find("object 701 item 1 : code image refused"), std::string::npos) << trace;
  EXPECT_NE(trace.find("object 702 item 1 : code image refused: stored global memory"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("object 703 of a script is missing"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("of object 701 item 1 ended"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("of object 702 item 1 ended"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tavrin
