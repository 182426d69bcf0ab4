// Scripts running in a server process: a touched object whose handler
// deletes it goes for the watcher; a handler that divides by zero stops its
// script, the area hears of it and the report names the error and its
// line; and a loop over many time slices survives the process being killed
// in the middle, ending with the globals of an uninterrupted run.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "script/compiler/compiler.h"
#include "script/machine/event_queues.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "tests/server/services/linked_servers.h"
#include "world_wire_fixture.h"

namespace tavrin {
namespace {

constexpr uint32_t deleting_object = 800, failing_object = 801, counting_object = 900;
constexpr char deletes_itself[] = "event touch() { delete_object(); }";
constexpr char divides_by_zero[] = "int g;\nevent touch() {\n  int a = 7; int b = 0;\n  a = a / b;\n}\n";
// g and done are the first and second global, read back later at bytes 0 and 4. done is set after
// the loop, so a 1 there proves that the script got past its last iteration.
constexpr char counts_long[] =
    "int g; int done; event start() { int i; for (i = 0; i < 300000; i++) g += 1; done = 1; }";

class ScriptRunsOverTheWire : public WorldOverTheWire {
 protected:
  // Opening the stream truncates an existing ini file, so the port is written here too. The traces
  // must be on because the tests wait for trace lines. The temporary stream closes at the end of
  // the statement, before a test starts the server.
  void SetUp() override {
    WorldOverTheWire::SetUp();
    std::ofstream(folder_ / "tavrin_server.ini")
        << "[listen]\r\nport=" << port_
        << "\r\n[settings]\r\ntrace=yes\r\n[test]\r\ntrace_script_events=yes\r\n";
  }

  // A running script item (item 1) of the object with its source and code
  // stored; with nr, the object itself in the first area.
  static void plant_script(uint32_t object_id, uint16_t nr, const std::string& text) {
    // nr 0 means no object row, so an object numbered 0 cannot be placed this way. The caller must
    // hold the database open with a transaction. A failing ASSERT leaves only this function, and
    // the test that called it runs on.
    if (nr) {
      uint8_t record[object_row_size] = {};
      record[object_x] = first_x;
      record[object_y] = row_y;
      record[object_exists] = 1;
      put_u16le(record + object_nr, nr);
      put_u32le(record + object_row_id, object_id);
      ASSERT_EQ(db_insert(server_tables[table_object4], record, sizeof record), 0);
    }
    // Each char becomes one 16-bit unit, stored low byte first, which suits plain ASCII sources.
    // The container holds no terminating zero; one is added for the compiler call alone.
    const std::u16string source(text.begin(), text.end());
    std::vector<uint8_t> source_bytes(2 * source.size());
    for (size_t i = 0; i < source.size(); ++i) put_u16le(&source_bytes[2 * i], source[i]);
    const std::vector<uint8_t> source_signature = signature_of(source_bytes);
    store_container(4, source_signature.data(), 0, uint32_t(source_bytes.size()), source_bytes.data());
    update_server_container_references(4, source_signature.data(), true);
    char error_line[script::compile_error_line_size] = {};
    std::unique_ptr<script::compiled_script> image;
    ASSERT_EQ(script::compile_script(source + u'\0', error_line, nullptr, 0, nullptr, &image), 0)
        << error_line;
    const std::vector<uint8_t> code_signature = signature_of(image->bytes);
    store_container(5, code_signature.data(), 0, uint32_t(image->bytes.size()), image->bytes.data());
    update_server_container_references(5, code_signature.data(), true);
    // The row points to the source and the code by their 16-byte signatures, so both have to be
    // computed before it is inserted.
    uint8_t item[item_row_size] = {};
    put_u32le(item + item_object_id, object_id);
    put_u32le(item + item_number, 1);
    item[item_type] = item_type_script;
    item[item_state] = item_state_running;
    std::snprintf(reinterpret_cast<char*>(item + item_name), 32, "script of %u", object_id);
    std::memcpy(item + item_content, source_signature.data(), 16);
    std::memcpy(item + item_code, code_signature.data(), 16);
    ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);
  }

  // The item row of item 1 and its stored globals, read while the server
  // is stopped.
  struct stored_script {
    uint8_t state = 0;
    std::vector<uint8_t> globals;
  };
  // Opens the database in the test's own process, so the server must be stopped first. A missing
  // row gives state 0 and no globals; a row whose global memory signature is null gives its state
  // and no globals.
  stored_script read_script(uint32_t object_id) {
    stored_script out;
    EXPECT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    {
      // The inner block ends the transaction before the database is closed.
      server_transaction transaction;
      uint8_t item[item_row_size] = {};
      put_u32le(item + item_object_id, object_id);
      put_u32le(item + item_number, 1);
      if (db_retrieve(server_tables[table_object_item2], item, sizeof item, search_equal, "key1") == 0) {
        out.state = item[item_state];
        if (!is_null_signature(item + item_global_memory))
          out.globals = retrieve_container(6, item + item_global_memory, 0);
      }
    }
    close_server_database();
    return out;
  }

  size_t trace_count(const std::string& text) { return count_of(server_.trace_of_this_start(), text); }

  static std::vector<uint8_t> touch(uint32_t object_id) {
    std::vector<uint8_t> job(33, 0);
    put_u32le(job.data(), REQUEST_TYPE_EVENT_TOUCH);
    put_u32le(job.data() + 4, object_id);
    return job;
  }
};

TEST_F(ScriptRunsOverTheWire, DeletedAndFailingObjectsAreToldToTheArea) {
  start();
  // The server has to be down while the test opens the same database and plants rows; the next
  // start then finds both scripts in place.
  server_.stop();
  plant_domain();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    server_transaction transaction;
    plant_script(deleting_object, 1, deletes_itself);
    plant_script(failing_object, 2, divides_by_zero);
  }
  close_server_database();
  start();
  log_in(builder, *builder_account_);
  log_in(watcher, *watcher_account_);
  enter_both_areas(builder);
  enter_both_areas(watcher);

  builder.send(2, touch(deleting_object));
  std::vector<uint8_t> deleted;
  // Other events may come before the deletion, so up to 100 are read; an empty one ends the test
  // with the server's trace.
  for (int i = 0; i < 100 && deleted.empty(); ++i) {
    std::vector<uint8_t> event = next_object_event(watcher);
    ASSERT_FALSE(event.empty()) << server_.trace_of_this_start();
    if (get_u32le(event.data()) == EVENT_TYPE_DELETE_OBJECTS) deleted = event;
  }
  ASSERT_GE(deleted.size(), 4u);

  builder.send(2, touch(failing_object));
  std::vector<uint8_t> updated = next_object_or(watcher, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  // An empty answer also ends this loop and then fails the size check below, so the test does not
  // spin when the event stays away.
  while (!updated.empty() && get_u32le(updated.data()) != EVENT_TYPE_OBJECT_ITEM_UPDATED)
    updated = next_object_or(watcher, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  ASSERT_EQ(updated.size(), 88u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u32le(updated.data() + 4), failing_object);
  EXPECT_EQ(get_u32le(updated.data() + 8), 1u);
  EXPECT_EQ(updated[13], 3);  // stopped by an error

  // The report, loaded over channel 6.
  std::vector<uint8_t> listing(12, 0);
  put_u32le(listing.data(), REQUEST_TYPE_GET_LISTING);
  put_u32le(listing.data() + 4, failing_object);
  put_u32le(listing.data() + 8, 1);
  watcher.send(6, listing);
  std::vector<uint8_t> reply;
  // Channel 6 may carry other jobs first. If 500 of them pass without the containers, reply and
  // report stay empty and both searches below fail.
  for (int i = 0; i < 500 && reply.empty(); ++i) {
    std::vector<uint8_t> job = watcher.receive(6, wait_ceiling_ms);
    ASSERT_FALSE(job.empty()) << server_.trace_of_this_start();
    if (get_u32le(job.data()) == REPLY_TYPE_CONTAINERS) reply = job;
  }
  std::string report;
  // The text starts at byte 27 as 16-bit characters, and the low byte of each is kept. The i + 1
  // bound drops an odd byte at the end and keeps an empty reply from being read.
  for (size_t i = 5 + 22; i + 1 < reply.size(); i += 2) report += char(reply[i]);
  EXPECT_NE(report.find("E_DIVISION_BY_ZERO"), std::string::npos) << report;
  EXPECT_NE(report.find("line 4 : "), std::string::npos) << report;
}

TEST_F(ScriptRunsOverTheWire, ALoopKilledInTheMiddleEndsWithTheGlobalsOfAnUninterruptedRun) {
  start();
  server_.stop();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    server_transaction transaction;
    plant_script(counting_object, 0, counts_long);
    const uint8_t none[16] = {};
    // The key has the object id in its low half and the item number in its high half: 900 + (1 <<
    // 32) = 4294968196.
    ASSERT_TRUE(queue_script_event(uint64_t(counting_object) | uint64_t(1) << 32, 0, 0, 16, none,
                                   false, false));
  }
  close_server_database();

  // Killed once a pass has given up its budget: the loop is under way.
  start();
  ASSERT_TRUE(server_.trace_shows("give up time slice because 48 msec elapsed"))
      << server_.trace_of_this_start();
  server_.stop();
  const stored_script killed = read_script(counting_object);
  ASSERT_EQ(killed.state, item_state_running);
  // The loop must be unfinished here, or the restart below would prove nothing. Fewer than 4 bytes
  // means that no globals were stored yet, which is accepted too.
  ASSERT_TRUE(killed.globals.size() < 4 || get_i32le(killed.globals.data()) < 300000)
      << "the loop ended before the kill";

  start();
  const std::string ended = "info: script event 0 of object 900 item 1 ended with SUCCESS";
  ASSERT_TRUE(server_.trace_shows(ended)) << server_.trace_of_this_start();
  // A request on channel 6 is served after the transaction that stored the end.
  log_in(builder, *builder_account_);
  std::vector<uint8_t> listing(12, 0);
  put_u32le(listing.data(), REQUEST_TYPE_GET_LISTING);
  put_u32le(listing.data() + 4, counting_object);
  put_u32le(listing.data() + 8, 1);
  builder.send(6, listing);
  ASSERT_TRUE(server_.trace_shows("end     REQUEST_TYPE_GET_LISTING")) << server_.trace_of_this_start();
  server_.stop();
  const stored_script done = read_script(counting_object);
  EXPECT_EQ(done.state, item_state_running);
  ASSERT_GE(done.globals.size(), 8u);
  // Lost additions would leave g below 300000, and additions repeated after the restart would push
  // it above.
  EXPECT_EQ(get_i32le(done.globals.data()), 300000);
  EXPECT_EQ(get_i32le(done.globals.data() + 4), 1);
  EXPECT_EQ(trace_count(ended), 1u);
}

}  // namespace
}  // namespace tavrin
