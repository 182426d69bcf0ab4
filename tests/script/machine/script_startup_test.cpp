// The start-up steps on a database left by an earlier run: running scripts
// come back with SERVER_RESTART and OWNER_LOGIN, worn objects' items go,
// TCP events go, and damaged scripts are stopped with a report.
#include "script/machine/script_startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>

#include "server/core/tables/layout_olg2.h"
#include "server/core/tables/layout_particle.h"
#include "server/core/tables/layout_pausedt.h"
#include "tests/script/machine/script_machine_fixture.h"
#include "tests/server/core/trace_capture.h"

namespace tavrin {
namespace {

using test::ScriptMachineTest;

constexpr char restart_script[] = "event server_restart() { }";
constexpr char quiet_script[] = "event start() { }";
constexpr char watching_script[] = "event owner_login(bool b) { }";

// No transaction is held between steps here. The helpers that need one open their own and end it
// on return, so a test calls them before opening a transaction of its own.
class ScriptStartup : public ScriptMachineTest {
 protected:
  void SetUp() override {
    ScriptMachineTest::SetUp();
    server_transaction transaction;
    put_object(object_record(make_area(1, 1), 1, 600));
    put_object(object_record(make_area(1, 1), 2, 601));
  }
  // Starts an item and leaves its row with that state, as a stopped
  // server left it; its START event is gone.
  static void leave_item(uint32_t object_id, uint32_t item, const char* source, uint8_t state) {
    // Each item is really started, even one meant to be found stopped, so that its image and rows
    // exist. Only then is the state overwritten and the row updated.
    server_transaction transaction;
    uint8_t row[item_row_size];
    script_row(row, object_id, item, source);
    start_and_store(row);
    row[item_state] = state;
    update_row(server_tables[table_object_item2], row, sizeof row, "key1");
  }
  // What the previous run left in memory goes, as a process end does.
  static void restart() {
    {
      // This block ends its transaction before the start-up steps run. Taking an event removes it,
      // so the empty loop drains what the starts queued, and events found later come from the
      // start-up itself.
      server_transaction transaction;
      taken_event taken;
      while (take_next_event(taken)) {
      }
    }
    release_all_clothes_waits();
    prepare_script_tables();
    start_script_machine();
    // Worn objects' items go after the machine has started, so any instance, event or scheduler
    // row that the start gave them has to go as well.
    remove_worn_object_items();
    // The events queued by the start-up steps outlive this call, since the tests read them after
    // restart returns.
    clear_script_queues();
  }
  static std::vector<int32_t> events(uint32_t object_id, uint32_t item) {
    server_transaction transaction;
    return events_of(key_of(object_id, item));
  }
  static uint8_t state_of(uint32_t object_id, uint32_t item) {
    server_transaction transaction;
    uint8_t row[item_row_size];
    EXPECT_TRUE(read_item(object_id, item, row));
    return row[item_state];
  }
};

TEST_F(ScriptStartup, OnlyRunningScriptsComeBackAndOnlyHandlersGetRestart) {
  struct start_case {
    uint32_t item;
    const char* source;
    uint8_t state;
    bool instance;
    std::vector<int32_t> events;
  };
  const std::vector<start_case> cases = {
      {1, restart_script, item_state_running, true, {script_event_server_restart}},
      {2, quiet_script, item_state_running, true, {}},
      {3, restart_script, item_state_not_running, false, {}},
      {4, restart_script, item_state_stopped_by_error, false, {}},
  };
  // All items are left behind before the single restart, so items 1, 3 and 4, which share a
  // source, also share the stored image.
  for (const start_case& c : cases) leave_item(600, c.item, c.source, c.state);
  restart();
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(find_running_script(key_of(600, c.item)) >= 0, c.instance);
    EXPECT_EQ(events(600, c.item), c.events);
  }
  // One image for the three items with the same source, held by one instance.
  EXPECT_EQ(script_statistics().instances, 2u);
  // Items 1 and 2 are the running ones, and their two different sources make two images. The
  // stopped items 3 and 4 add no instance.
  EXPECT_EQ(script_statistics().images, 2u);
}

// Global memory after a restart is the stored copy or zeros, never bytes
// another script (or the same one, earlier) wrote into a freed block.
TEST_F(ScriptStartup, GlobalsComeBackAsStoredOrZero) {
  // 300 integers take 1200 bytes and 3 take 12, so the blocks differ clearly in size. Two items
  // use the big script, which puts one with a stored copy beside one without.
  constexpr char big[] = "int[300] g; event server_restart() { }";
  constexpr char small[] = "int[3] h; event server_restart() { }";
  leave_item(600, 1, big, item_state_running);
  leave_item(600, 2, big, item_state_running);
  leave_item(601, 1, small, item_state_running);
  // The span points into the live instance, so it must be fetched again after every restart or
  // stop. An item that is not running yields an empty span, which keeps -1 from being used as a
  // slot.
  const auto globals_of = [](uint32_t object_id, uint32_t item) {
    const int32_t slot = find_running_script(key_of(object_id, item));
    EXPECT_GE(slot, 0);
    return slot >= 0 ? *running_script_of_slot(slot).bss : std::span<uint8_t>();
  };
  // Fills the live globals of every running item on the list and skips those without an instance,
  // such as 600/3 before it is started.
  const auto scribble = [&](uint8_t value) {
    for (auto [object_id, item] : {std::pair{600u, 1u}, {600u, 2u}, {601u, 1u}, {600u, 3u}})
      if (find_running_script(key_of(object_id, item)) >= 0) {
        const std::span<uint8_t> g = globals_of(object_id, item);
        std::fill(g.begin(), g.end(), value);
      }
  };
  const size_t big_size = globals_of(600, 1).size();
  ASSERT_GE(big_size, 1200u);
  std::vector<uint8_t> stored(big_size);
  // The pattern varies from byte to byte: 1, 8, 15 and so on, wrapping at 256, so byte 37 is 260 -
  // 256 = 4. A block filled with one value cannot pass for it.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i * 7 + 1);
  {
    server_transaction transaction;
    uint8_t row[item_row_size];
    ASSERT_TRUE(read_item(600, 1, row));
    // The signature goes into the row first, since the container is stored under it. The row
    // update then lets the restart find the copy.
    script_data_signature(row + item_global_memory, 600, 1, 1);
    store_container(script_data_kind, row + item_global_memory, 0, uint32_t(stored.size()),
                    stored.data());
    update_row(server_tables[table_object_item2], row, sizeof row, "key1");
  }
  const auto expect_fresh = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::span<uint8_t> first = globals_of(600, 1);
    // With both end iterators given, a difference in length fails as well as a difference in
    // content.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), stored.begin(), stored.end()));
    for (auto [object_id, item] : {std::pair{600u, 2u}, {601u, 1u}}) {
      const std::span<uint8_t> g = globals_of(object_id, item);
      // all_of is true for an empty range, so without this check a missing block would count as
      // zeroed.
      EXPECT_FALSE(g.empty());
      EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == 0; }))
          << object_id << "/" << item;
    }
  };
  scribble(0xEE);
  restart();
  expect_fresh("first restart");
  // Scribbling changes only live memory, so the second restart must find the same stored copy. A
  // different fill value in each round tells which round a leftover byte came from.
  scribble(0x77);
  restart();
  expect_fresh("second restart");
  // A script started later, in the place of a stopped one of the same size.
  scribble(0x55);
  {
    server_transaction transaction;
    uint8_t row[item_row_size];
    ASSERT_TRUE(read_item(600, 2, row));
    // The stop frees a big block full of 0x55 just before a script of the same size starts, which
    // makes reuse of that memory likely.
    stop_and_deallocate_object_item(row);
    script_row(row, 600, 3, big);
    start_and_store(row);
  }
  const std::span<uint8_t> later = globals_of(600, 3);
  EXPECT_EQ(later.size(), big_size);
  EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ScriptStartup, WornObjectsLeaveNothingBehind) {
  const uint32_t worn = 0x80000105;
  // SetUp puts no object record for this id, only for 600 and 601. The item's script is left
  // running, so the restart has something to clean up.
  leave_item(worn, 1, restart_script, item_state_running);
  {
    server_transaction transaction;
    uint8_t particle[particle_row_size] = {};
    put_u32le(particle + particle_object, worn);
    insert_row(server_tables[table_particle], particle, sizeof particle);
  }
  restart();
  server_transaction transaction;
  uint8_t row[item_row_size];
  EXPECT_FALSE(read_item(worn, 1, row));
  EXPECT_EQ(find_running_script(key_of(worn, 1)), -1);
  EXPECT_TRUE(queued_events().empty());
  EXPECT_EQ(scheduler_rows(), 0u);
  uint8_t particle[particle_row_size] = {};
  // Searching for the first row from a zeroed key finds whatever is in the table, so this checks
  // that no particle row is left at all.
  EXPECT_FALSE(find_row(server_tables[table_particle], particle, sizeof particle, search_first, "id"));
}

TEST_F(ScriptStartup, OwnerLoginAfterARestartSaysTheOwnerIsAway) {
  // The owner_login handler makes each start create a presence row, which the block below then
  // changes for 600 and deletes for 601.
  leave_item(600, 1, watching_script, item_state_running);
  leave_item(601, 1, watching_script, item_state_running);
  {
    server_transaction transaction;
    uint8_t presence[presence_row_size] = {};
    // The owner of 600 was online when the server stopped.
    put_u32le(presence + presence_object, 600);
    put_u32le(presence + presence_item, 1);
    // The search fills the buffer with the whole stored row, so the update changes the flag and
    // keeps the other fields.
    ASSERT_TRUE(find_row(server_tables[table_olg2], presence, sizeof presence, search_equal, "pid"));
    presence[presence_flag] = 1;
    update_row(server_tables[table_olg2], presence, sizeof presence, "pid");
    // 601 lost its row.
    put_u32le(presence + presence_object, 601);
    put_u32le(presence + presence_item, 1);
    ASSERT_TRUE(find_row(server_tables[table_olg2], presence, sizeof presence, search_equal, "pid"));
    delete_row(server_tables[table_olg2], presence, sizeof presence, "pid");
  }
  restart();
  for (uint32_t object_id : {600u, 601u}) {
    SCOPED_TRACE(object_id);
    // Both ways must end alike: the flag of 600 goes from 1 to 0, the row of 601 is made again
    // with 0, and each script gets exactly one OWNER_LOGIN.
    EXPECT_EQ(events(object_id, 1), std::vector<int32_t>{script_event_owner_login});
    server_transaction transaction;
    uint8_t presence[presence_row_size] = {};
    put_u32le(presence + presence_object, object_id);
    put_u32le(presence + presence_item, 1);
    ASSERT_TRUE(find_row(server_tables[table_olg2], presence, sizeof presence, search_equal, "pid"));
    EXPECT_EQ(presence[presence_flag], 0);
  }
  // A second restart: nobody came, so nothing more to say.
  restart();
  EXPECT_TRUE(events(600, 1).empty());
}

TEST_F(ScriptStartup, ScriptsWaitingForClothesAreScheduledAgain) {
  leave_item(600, 1, quiet_script, item_state_running);
  {
    server_transaction transaction;
    // A waiting script has the mark added on top of its ordinary priority. Releasing it must take
    // the mark off again and leave 5.
    set_scheduler_priority(key_of(600, 1), scheduler_clothes_mark + 5.0f);
    uint8_t paused[paused_row_size] = {};
    put_u32le(paused + paused_object, 600);
    put_u32le(paused + paused_item, 1);
    insert_row(server_tables[table_pausedt], paused, sizeof paused);
  }
  // Called alone and not through restart, so the only changes to the scheduler and paused rows
  // come from this step.
  release_all_clothes_waits();
  server_transaction transaction;
  float priority = 0;
  ASSERT_TRUE(scheduler_priority(key_of(600, 1), priority));
  EXPECT_EQ(priority, 5.0f);
  uint8_t paused[paused_row_size] = {};
  EXPECT_FALSE(find_row(server_tables[table_pausedt], paused, sizeof paused, search_first, "i"));
}

TEST_F(ScriptStartup, TcpEventsDoNotSurviveARestart) {
  leave_item(600, 1, quiet_script, item_state_running);
  leave_item(600, 2, quiet_script, item_state_running);
  {
    server_transaction transaction;
    taken_event taken;
    // Clears the START events from leave_item, so that only the three events queued below are in
    // play.
    while (take_next_event(taken)) {
    }
    // Events 10 and 11 must be dropped, while 2 must stay. Script 1 is left with nothing and
    // script 2 with one event.
    queue_script_event(key_of(600, 1), 0, 10, 0, nullptr, false, false);
    queue_script_event(key_of(600, 2), 0, 11, 0, nullptr, false, false);
    queue_script_event(key_of(600, 2), 0, 2, 0, nullptr, false, false);
  }
  // Only these two steps are run, because restart would first drain the very events this test is
  // about.
  prepare_script_tables();
  start_script_machine();
  server_transaction transaction;
  EXPECT_TRUE(events_of(key_of(600, 1)).empty());
  EXPECT_EQ(events_of(key_of(600, 2)), std::vector<int32_t>{2});
  // A script whose events were all dropped loses its scheduler row too, so only script 2 still has
  // one.
  EXPECT_EQ(scheduler_rows(), 1u);
}

TEST_F(ScriptStartup, DamagedScriptsAreStoppedWithAReport) {
  // The sources of items 1 to 4 all differ, so each has an image of its own and damaging one
  // leaves the others whole.
  leave_item(600, 1, "int g; event server_restart() { g = 1; }", item_state_running);
  leave_item(600, 2, "int g; int h; event server_restart() { h = 2; }", item_state_running);
  leave_item(600, 3, "int x; event server_restart() { x = 3; }", item_state_running);
  leave_item(700, 1, watching_script, item_state_running);  // no OBJECT4 row
  leave_item(600, 4, restart_script, item_state_running);
  {
    server_transaction transaction;
    uint8_t row[item_row_size];
    // A corrupted image: its code overwritten.
    ASSERT_TRUE(read_item(600, 1, row));
    std::vector<uint8_t> image = retrieve_container(script_code_kind, row + item_code, 0);
    // The first 48 + 2 * 4 = 56 bytes stay as they are. The length does not change either, so the
    // damage lies only in the bytes after them.
    for (size_t i = 48 + 2 * 4; i < image.size(); ++i) image[i] = 0xFF;
    // The container keeps its signature, so the item row still leads to the damaged image and
    // needs no update.
    update_container(script_code_kind, row + item_code, uint32_t(image.size()), image.data());
    // A stored global memory of 3 bytes for 8.
    ASSERT_TRUE(read_item(600, 2, row));
    script_data_signature(row + item_global_memory, 600, 2, 1);
    const uint8_t short_memory[3] = {1, 2, 3};
    store_container(script_data_kind, row + item_global_memory, 0, 3, short_memory);
    update_row(server_tables[table_object_item2], row, sizeof row, "key1");
    // A missing image container.
    ASSERT_TRUE(read_item(600, 3, row));
    // Nothing is stored under this signature, so the image lookup at the restart must fail.
    std::memset(row + item_code, 0x5A, 16);
    update_row(server_tables[table_object_item2], row, sizeof row, "key1");
  }
  // Capturing begins after the items are left behind, so the trace holds only what the restart and
  // its start-up steps write.
  test::trace_capture capture;
  restart();
  const std::string trace = capture.text();
  for (uint32_t item : {1u, 2u, 3u}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(state_of(600, item), item_state_stopped_by_error);
    EXPECT_EQ(find_running_script(key_of(600, item)), -1);
    server_transaction transaction;
    uint8_t row[item_row_size];
    ASSERT_TRUE(read_item(600, item, row));
    // Stops the test here if no report was attached, before the null signature is used to fetch
    // one.
    ASSERT_FALSE(is_null_signature(row + item_report));
    const std::vector<uint8_t> report = retrieve_container(script_source_kind, row + item_report, 0);
    std::string text;
    // The report is stored as two bytes per character. Taking every low byte gives plain text, so
    // 65 00 72 00 in hex becomes "er", and an odd last byte is skipped.
    for (size_t i = 0; i + 1 < report.size(); i += 2) text += char(report[i]);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(text.rfind("error: code image refused: ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    // The item row is the report's only user, so its count must be exactly 1.
    EXPECT_EQ(head_of(script_source_kind, row + item_report).count, 1u);
  }
  EXPECT_NE(trace.find("object 700 of a script is missing"), std::string::npos) << trace;
  // A missing object is only written to the trace. Unlike the three damaged items, this script
  // keeps running.
  EXPECT_GE(find_running_script(key_of(700, 1)), 0);
  // The others go on.
  EXPECT_EQ(events(600, 4), std::vector<int32_t>{script_event_server_restart});
}

}  // namespace
}  // namespace tavrin
