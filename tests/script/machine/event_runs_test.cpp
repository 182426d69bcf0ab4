// Event runs on the server's store: passes under a fake tick count, the
// hand-over of event parameters, suspended runs stored and resumed, failing
// scripts stopped with a report for their owner, and clothes waits.
#include <atomic>
#include <thread>

#include "database/database.h"
#include "event_runs_fixture.h"
#include "machine_test_support.h"
#include "platform/sync.h"
#include "script/machine/clothes_waits.h"
#include "script/machine/suspended_runs.h"
#include "server/core/attachment_ids.h"
#include "server/core/object_events.h"
#include "server/core/running_server.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/world/avatar_appearance.h"
#include "tests/server/core/trace_capture.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using EventRuns = EventRunTest;

// One say per run, so the size of said_lines tells how many of these scripts have run.
constexpr char say_once[] = "event start() { say(\"a\"); }";
constexpr char divides_by_zero[] = "int g;\nevent start() {\n  int a = 7; int b = 0; g = 1;\n  a = a / b;\n}\n";
// Forty rounds are enough for a slice limit of 1 to suspend the run long before its end, which
// leaves stored parts to damage.
constexpr char counts_slowly[] = "int g; event start() { int i; for (i = 0; i < 40; i++) g += 1; }";

// Parameter blocks start with 16 bytes for a key, even for events such as timer whose handler
// takes none; the event's own values follow.
std::vector<uint8_t> key_then(std::initializer_list<uint8_t> tail) {
  std::vector<uint8_t> p(16, 0x11);
  p.insert(p.end(), tail);
  return p;
}
// Lowest byte first, so 0x3F800000 is appended as 00 00 80 3F.
void append_u32(std::vector<uint8_t>& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
}
// Writes a 16-bit count of units, low byte first, and then the text as UTF-16. The count is passed
// separately so that a case can state more units than follow. The high byte of each unit is always
// 0, so the text must be plain ASCII.
void append_text(std::vector<uint8_t>& p, const std::string& text, uint16_t stated_units) {
  p.push_back(uint8_t(stated_units));
  p.push_back(uint8_t(stated_units >> 8));
  for (char c : text) {
    p.push_back(uint8_t(c));
    p.push_back(0);
  }
}

// Finds the first job of the type, which stands in the first four bytes. The pointer leads into
// io.sent and holds only as long as nothing more is sent; null means that no such job was sent.
const sent_job* find_sent(const fake_server_io& io, uint32_t type) {
  for (const sent_job& j : io.sent)
    if (j.job.size() >= 4 && get_u32le(j.job.data()) == type) return &j;
  return nullptr;
}

// The budget is counted to the microsecond: once more than 48 ms have
// passed no event starts, and the one that crossed them is still finished
// (its event consumed, the others left queued).
TEST_F(EventRuns, APassEndsAfterTheEventThatCrossesItsBudget) {
  // The budget is checked after each event. 48 ms exactly is not yet over it, so a second event
  // starts and ends at 96 ms; one microsecond more stops the pass after the first. With 47.999 ms
  // the second event ends at 95.998 ms. Three events of 16001 us add up to 48003 us, so the pass
  // reports giving up although its queue is already empty.
  struct {
    uint32_t event_ms, event_us;
    size_t runs_in_first_pass;
    bool gives_up;
  } const cases[] = {{60, 0, 1, true}, {48, 0, 2, true}, {0, 0, 3, false},
                     {48, 1, 1, true}, {47, 999, 2, true}, {0, 16001, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event_ms << " ms " << c.event_us << " us");
    server_transaction transaction;
    transaction.cancel_at_exit();
    // The cases start the same three objects again, so each begins with a fresh table of running
    // scripts.
    init_running_script_table();
    said_lines.clear();
    said_clock_step = c.event_ms;
    said_clock_step_us = c.event_us;
    // Starting a script only queues its start event; nothing is said until the pass below runs.
    for (uint32_t object_id : {10u, 11u, 12u}) ASSERT_EQ(start(object_id, 1, say_once), "");
    trace_capture capture;
    treat_some_events();
    EXPECT_EQ(said_lines.size(), c.runs_in_first_pass);
    EXPECT_EQ(queued_events().size(), 3 - c.runs_in_first_pass);
    EXPECT_EQ(capture.text().find("give up time slice because 48 msec elapsed") != std::string::npos,
              c.gives_up);
  }
}

// The timing report of the passes: nothing when off; on, one line per
// period over the passes that ran an event.
TEST_F(EventRuns, PassTimingIsReportedOncePerPeriodWhenOn) {
  server_transaction transaction;
  transaction.cancel_at_exit();
  init_running_script_table();
  for (uint32_t seconds : {0u, 1u}) {
    SCOPED_TRACE(seconds);
    server_settings settings;
    settings.channel6_pass_report_seconds = seconds;
    set_running_server(settings, false);
    trace_capture capture;
    // Both rounds share one transaction, so the second uses objects 20 and 21 and does not meet
    // the scripts of the first.
    for (uint32_t object_id : {10u, 11u}) ASSERT_EQ(start(object_id + 10 * seconds, 1, say_once), "");
    treat_some_events();  // runs both
    treat_some_events();  // runs nothing: not a pass of the report
    // Moves the clock just past the period, by 1001 ms in the second round. The report then comes
    // from the next pass, although that pass has nothing to run itself.
    io.now += 1000 * seconds + 1;
    treat_some_events();
    const std::string text = capture.text();
    const size_t at = text.find("info: channel-6 pass p50 ");
    if (seconds == 0) {
      EXPECT_EQ(at, std::string::npos) << text;
    } else {
      ASSERT_NE(at, std::string::npos) << text;
      // Three passes were made but only the first ran events, hence one pass with two runs.
      EXPECT_NE(text.find(" us, 1 passes, longest run ", at), std::string::npos) << text;
      EXPECT_NE(text.find(" us, longest run cpu ", at), std::string::npos) << text;
      EXPECT_NE(text.find(" us, 2 runs", at), std::string::npos) << text;
      EXPECT_EQ(text.find("info: channel-6 pass p50 ", at + 1), std::string::npos) << text;
    }
  }
  // The settings outlive the test's transaction, so the defaults are put back for the tests that
  // follow.
  set_running_server(server_settings{}, false);
}

TEST_F(EventRuns, APassGivesWayToAThreadWaitingForTheDatabaseButNotToTheBulkSender) {
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk);
    std::atomic<bool> waiting{false};
    // Declared outside the block below because the transaction there has to end before the join.
    // The thread needs the database lock which that transaction holds, and joining it inside the
    // block would wait forever.
    std::thread other;
    {
      server_transaction transaction;
      transaction.cancel_at_exit();
      init_running_script_table();
      said_lines.clear();
      for (uint32_t object_id : {10u, 11u}) ASSERT_EQ(start(object_id, 1, say_once), "");
      // The number of waiters before the thread starts, so that the loop below can tell when one
      // has been added.
      const int32_t alone = db_lock_waiters();
      other = std::thread([&] {
        // Set before the thread asks for the lock, so the flag alone does not prove that it is
        // waiting; the loop below also wants the waiter count to rise.
        waiting = true;
        server_transaction waits_for_the_lock;
      });
      const auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
      while (!(waiting.load() && db_lock_waiters() > alone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      ASSERT_GT(db_lock_waiters(), alone);
      // Marks the waiting thread as the bulk sender. The pass then runs both events; without the
      // mark it stops after the first.
      bulk_sender_waiting = bulk;
      trace_capture capture;
      treat_some_events();
      // The flag is shared with the whole program and is cleared as soon as the pass is over.
      bulk_sender_waiting = false;
      EXPECT_EQ(said_lines.size(), bulk ? 2u : 1u);
      EXPECT_EQ(capture.text().find("because other thread wants the db") != std::string::npos, !bulk);
    }
    other.join();
  }
}

// The Part's parameter layouts: each handler copies what it was handed into
// its globals g0 and g1.
TEST_F(EventRuns, EventParametersReachTheHandlerOrTheEventIsRefused) {
  std::vector<uint8_t> control_0 = key_then({});
  for (uint32_t v : {1u, 2u, 3u}) append_u32(control_0, v);
  // Copied before the last byte is added, so the two blocks differ in that byte alone: 0 reaches
  // the handler as an empty string, 65 as "A".
  std::vector<uint8_t> control_65 = control_0;
  control_0.push_back(0);
  control_65.push_back(65);
  // The comment has one byte per character and fills its 32 bytes without a terminator, so the
  // handler must still see a length of 32.
  std::vector<uint8_t> money = key_then({5, 0, 0, 0});
  for (char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEF")) money.push_back(uint8_t(c));
  std::vector<uint8_t> message = key_then({9, 0, 0, 0});
  append_text(message, "hi", 2);
  std::vector<uint8_t> listen = key_then({});
  append_text(listen, "hello", 5);
  std::vector<uint8_t> listen_too_long = key_then({});
  append_text(listen_too_long, std::string(1025, 'x'), 1025);
  // States 10 units where only 4 follow; reading them all would run past the end of the
  // parameters.
  std::vector<uint8_t> listen_past_end = key_then({});
  append_text(listen_past_end, "abcd", 10);
  std::vector<uint8_t> inventory = key_then({});
  append_text(inventory, "name", 4);
  // The second string starts at the fixed offset 118. The first one ends at 16 + 2 + 8 = 26, and
  // zeros fill the gap.
  inventory.resize(118, 0);
  append_text(inventory, "data", 4);
  std::vector<uint8_t> timer = key_then({});
  append_u32(timer, 77);
  // The bool takes a single byte, so the float and the three integers after it are not aligned.
  // 0x3F800000 is 1.0f, and 4 + 5 + 6 gives the 15 expected in g1.
  std::vector<uint8_t> camera = key_then({1});
  for (uint32_t v : {0x3F800000u, 4u, 5u, 6u}) append_u32(camera, v);

  // Declared first in each script, which puts g0 at offset 0 and g1 at offset 4 of the globals.
  const char* const g = "int g0; int g1; ";
  struct {
    const char* name;
    int32_t event;
    std::string handler;
    std::vector<uint8_t> parameters;
    // A refused event leaves both at 0, as its handler would have set g0 to 1 had it run.
    int32_t g0, g1;
  } const cases[] = {
      {"control byte 0", 28,
       "event control_keys(key k, int a, int b, int c, string s) { g0 = len(s); g1 = a + b + c; }",
       control_0, 0, 6},
      {"control byte 65", 28,
       "event control_keys(key k, int a, int b, int c, string s) { g0 = len(s); if (s == \"A\") g1 = 1; }",
       control_65, 1, 1},
      {"money comment of 32 bytes", 13,
       "event money_received(key k, int v, string s) { g0 = len(s); "
       "if (s == \"abcdefghijklmnopqrstuvwxyzABCDEF\") g1 = v; }",
       money, 32, 5},
      {"message", 4, "event message_received(int v, string s) { g0 = v; if (s == \"hi\") g1 = 1; }",
       message, 9, 1},
      {"listen", 7, "event listen(key k, string s) { g0 = len(s); if (s == \"hello\") g1 = 1; }", listen,
       5, 1},
      {"listen text over its limit", 7, "event listen(key k, string s) { g0 = 1; }", listen_too_long, 0,
       0},
      {"listen text past the parameters", 7, "event listen(key k, string s) { g0 = 1; }",
       listen_past_end, 0, 0},
      {"inventory data", 9,
       "event inventory_data_arrived(string a, string b) { g0 = len(a) * 10 + len(b); "
       "if (a == \"name\" && b == \"data\") g1 = 1; }",
       inventory, 44, 1},
      {"timer", 1, "event timer(int n) { g0 = n; }", timer, 77, 0},
      {"camera focus", 29,
       "event camera_focus(bool b, float f, int x, int y, int z) { if (b && f == 1.0) g0 = 1; g1 = x + y + z; }",
       camera, 1, 15},
  };
  // These transactions are not cancelled, so each case gets an object of its own.
  uint32_t object_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_transaction transaction;
    ++object_id;
    put_object(object_record(0x0101, uint16_t(object_id), object_id));
    ASSERT_EQ(start(object_id, 1, std::string(g) + c.handler), "");
    ASSERT_TRUE(queue_script_event(key_of(object_id, 1), 0, c.event, uint32_t(c.parameters.size()),
                                   c.parameters.data(), false, false));
    // Runs the start event, for which these scripts have no handler, and then the event under
    // test.
    run_all();
    EXPECT_EQ(global_int(object_id, 1, 0), c.g0);
    EXPECT_EQ(global_int(object_id, 1, 4), c.g1);
    // A refused event is dropped without stopping the script.
    EXPECT_EQ(state_of(object_id, 1), item_state_running);
  }
}

TEST_F(EventRuns, AResumedRunGoesOnWithoutBeingHandedItsParametersAgain) {
  server_transaction transaction;
  // The smallest slice makes the loop stop and resume repeatedly, so n has to survive in the
  // stored parts: three rounds of 7 make 21.
  set_event_slice_limit(1);
  ASSERT_EQ(start(20, 1, "int got; event timer(int n) { int i; for (i = 0; i < 3; i++) got += n; }"), "");
  std::vector<uint8_t> timer = key_then({});
  append_u32(timer, 7);
  ASSERT_TRUE(queue_script_event(key_of(20, 1), 0, 1, uint32_t(timer.size()), timer.data(), false, false));
  run_all();
  EXPECT_EQ(global_int(20, 1, 0), 21);
  // Nothing of the suspension is left behind.
  uint8_t row[item_row_size];
  ASSERT_TRUE(read_item(20, 1, row));
  EXPECT_TRUE(is_null_signature(row + item_suspended_state));
  EXPECT_TRUE(is_null_signature(row + item_suspended_parameters));
  // Part 1 holds the globals, and the stored copy must agree with the one in memory.
  const std::vector<uint8_t> globals = stored_part(20, 1, 1);
  ASSERT_GE(globals.size(), 4u);
  EXPECT_EQ(get_i32le(globals.data()), 21);
  // Every suspension took one reference of the state and parameter parts
  // and every resume gave it back; the globals keep the row's one.
  for (uint32_t part : {1u, 2u, 3u}) {
    SCOPED_TRACE(part);
    uint8_t signature[16];
    script_data_signature(signature, 20, 1, part);
    std::vector<uint8_t> page0(container_row_size);
    // The state and parameter parts can still be read at a count of 0, so the read has to succeed
    // for all three.
    ASSERT_TRUE(read_container_head(script_data_kind, signature, page0.data()));
    EXPECT_EQ(get_u32le(page0.data() + container_reference_count), part == 1 ? 1u : 0u);
  }
}

TEST_F(EventRuns, ASuccessWithAnOpenMoveJobStopsTheScriptAndTellsTheArea) {
  server_transaction transaction;
  const uint16_t area = 0x0203;
  put_object(object_record(area, 4, 30));
  // Session 5 listens in the object's area and so has to be told of the new item state.
  put_listener(5, area);
  ASSERT_EQ(start(30, 1, "event touch() { }"), "");
  run_all();  // START: no handler
  script::event_context& c = current_event();
  // finish_script_run takes the script and its move job from the current event. No handler runs
  // here, so the context is filled in by hand, with the error text emptied to keep out anything an
  // earlier run left.
  c.object_id = 30;
  c.item_number = 1;
  c.error_text[0] = 0;
  c.move.open = true;
  // The run itself reports success; the move job still open is what turns it into an error.
  finish_script_run(script::SUCCESS, instance_of(30, 1));
  EXPECT_FALSE(c.move.open);
  EXPECT_EQ(state_of(30, 1), item_state_stopped_by_error);
  EXPECT_NE(report_of(30, 1).find("E_MISSING_END_MOVE"), std::string::npos) << report_of(30, 1);
  const sent_job* updated = find_sent(io, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->session, 5u);
  // In this job the object stands at offset 4, the item number at 8 and the item state at 13.
  ASSERT_EQ(updated->job.size(), 88u);
  EXPECT_EQ(get_u32le(updated->job.data() + 4), 30u);
  EXPECT_EQ(get_u32le(updated->job.data() + 8), 1u);
  EXPECT_EQ(updated->job[13], item_state_stopped_by_error);
}

TEST_F(EventRuns, AFailingWornScriptGivesItsReportToTheWearerAndIsTakenOff) {
  server_transaction transaction;
  log_in(7, 0x22);
  // The id is made from the wearer's session id and attachment 3; the same 3 comes back in the
  // unwear job below.
  const uint32_t worn = attachment_id(session_id(7), 3);
  ASSERT_EQ(start(worn, 1, divides_by_zero), "");
  run_all();
  EXPECT_EQ(state_of(worn, 1), item_state_stopped_by_error);
  const std::string report = report_of(worn, 1);
  EXPECT_NE(report.find("E_DIVISION_BY_ZERO"), std::string::npos) << report;
  EXPECT_NE(report.find("line 4 : *** SCRIPT EXECUTION RUNTIME ERROR"), std::string::npos) << report;
  EXPECT_NE(report.find("b = 0"), std::string::npos) << report;
  const sent_job* given = find_sent(io, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->session, 7u);
  ASSERT_EQ(given->job.size(), 80u);
  EXPECT_EQ(given->job[4], 4);
  uint8_t row[item_row_size];
  ASSERT_TRUE(read_item(worn, 1, row));
  // The job carries the signature stored in the item row, so the wearer's copy names the very
  // report that was read above. The 16 bytes start at offset 5 and the item's name follows at 21.
  EXPECT_EQ(std::memcmp(given->job.data() + 5, row + item_report, 16), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(given->job.data() + 21), "!script 1");
  EXPECT_EQ(given->job[73], 1);
  const sent_job* unwear = find_sent(io, EVENT_TYPE_UNWEAR_OBJECT);
  ASSERT_NE(unwear, nullptr);
  ASSERT_EQ(unwear->job.size(), 9u);
  EXPECT_EQ(get_u32le(unwear->job.data() + 4), 3u);
  EXPECT_EQ(unwear->job[8], 1);
}

TEST_F(EventRuns, DeleteObjectRemovesTheObjectOnLandAfterTheRun) {
  server_transaction transaction;
  const uint16_t area = 0x0305;
  put_object(object_record(area, 6, 40));
  put_listener(5, area);
  uint8_t row[item_row_size];
  script_row(row, 40, 1, "event touch() { delete_object(); }");
  start_and_store(row);
  // Event 2 is touch, handed 16 zero bytes as its key. The temporary vector lives until the call
  // has returned.
  ASSERT_TRUE(queue_script_event(key_of(40, 1), 0, 2, 16, std::vector<uint8_t>(16).data(), false, false));
  run_all();
  uint8_t record[object_row_size];
  // Holds both when the row is gone and when it is still there but marked as no longer existing.
  EXPECT_FALSE(find_object_row(40, record) && record[object_exists] != 0);
  EXPECT_NE(find_sent(io, EVENT_TYPE_DELETE_OBJECTS), nullptr);
}

TEST_F(EventRuns, AClothesWaitHoldsTheRunUntilTheClothesAreReleased) {
  const uint32_t slot = 9;
  const script_key key = key_of(50, 1);
  {
    server_transaction transaction;
    log_in(slot, 0x33);
    ASSERT_EQ(start(50, 1, "event touch() { }"), "");
    run_all();
    ASSERT_TRUE(queue_script_event(key, 0, 2, 16, std::vector<uint8_t>(16).data(), false, false));
    float before = 0;
    ASSERT_TRUE(scheduler_priority(key, before));
    // The run ends waiting for the avatar's clothes.
    script::event_context& c = current_event();
    // The touch event is not taken from the queue; the context only describes a run of it. That is
    // why two events are queued after the wait begins: the resumed run in front and the original
    // touch behind it.
    c.object_id = 50;
    c.item_number = 1;
    c.event_number = 2;
    c.parameter_length = 16;
    // Puts the parameters on the script's stack as a real run would, so the state saved by the
    // wait can be resumed later.
    ASSERT_EQ(push_event_parameters(instance_of(50, 1), 2, std::span<const uint8_t>(c.parameters, 16)),
              push_result::pushed);
    finish_script_run(script::E_WAITING_FOR_CLOTHES, instance_of(50, 1));
    float raised = 0;
    ASSERT_TRUE(scheduler_priority(key, raised));
    // From the mark upwards the priority means waiting for clothes, and the script is not taken
    // however many passes go by.
    EXPECT_GE(raised, scheduler_clothes_mark);
    EXPECT_TRUE(events_of(key).size() == 2 && queued_events().front().resume);
    uint8_t paused[paused_row_size] = {};
    put_u32le(paused + paused_object, 50);
    put_u32le(paused + paused_item, 1);
    put_u16le(paused + paused_avatar, session_id(slot));
    insert_row(server_tables[table_pausedt], paused, sizeof paused);
    // The same row is used again for a wait of object 51 under the next session id, which the
    // release for this avatar must leave alone.
    put_u32le(paused + paused_object, 51);
    put_u16le(paused + paused_avatar, uint16_t(session_id(slot) + 1));
    insert_row(server_tables[table_pausedt], paused, sizeof paused);
    taken_event taken;
    EXPECT_FALSE(take_next_event(taken));  // held
  }
  {
    // The appearance fields are shared between threads and are touched only under the session
    // lock. They are set here to one waiter and clothes not ready, the state that the release has
    // to turn round.
    section_guard guard(session_lock());
    appearance_of(slot).clothes_waiters = 1;
    appearance_of(slot).clothes_ready = 0;
  }
  release_clothes_waits(slot);
  {
    section_guard guard(session_lock());
    EXPECT_EQ(appearance_of(slot).clothes_ready, 1);
    EXPECT_EQ(appearance_of(slot).clothes_waiters, 0);
  }
  // A new transaction, as the first one ended before the release.
  server_transaction transaction;
  float after = 0;
  ASSERT_TRUE(scheduler_priority(key, after));
  EXPECT_LT(after, scheduler_clothes_mark);
  uint8_t paused[paused_row_size] = {};
  EXPECT_TRUE(find_row(server_tables[table_pausedt], paused, sizeof paused, search_first, "i"));
  EXPECT_EQ(get_u32le(paused + paused_object), 51u);  // another avatar's wait stays
  // Runs the resumed touch first and then the original one, which is still queued.
  run_all();
  EXPECT_TRUE(queued_events().empty());
  EXPECT_EQ(state_of(50, 1), item_state_running);
}

// Every run case with a one-byte slice on the real store: each suspension
// goes through the stored parts, and the outcome is that of one
// uninterrupted run.
TEST_F(EventRuns, RunCasesSuspendedAtEveryTransferThroughTheStoreGiveTheSameOutcome) {
  // Counts the cases that really were suspended, so that the test cannot pass with runs that all
  // ended in their first slice.
  size_t suspended_cases = 0;
  for (const script::testing::run_case& rc : script::testing::load_run_cases()) {
    // The expected line comes from an uninterrupted run of the same source. Sources that do not
    // compile have no run to compare and are skipped.
    const std::string expected = script::testing::run_start(rc.script);
    if (expected.rfind("compile:", 0) == 0) continue;
    SCOPED_TRACE(rc.file + ":" + std::to_string(rc.line) + "\n" + rc.script);
    server_transaction transaction;
    transaction.cancel_at_exit();
    init_running_script_table();
    said_lines.clear();
    set_event_slice_limit(1);
    ASSERT_EQ(start(60, 1, rc.script), "");
    ASSERT_TRUE(run_one_event());
    // An event left after the first run is the suspended one, queued again to go on.
    if (!queued_events().empty()) {
      ++suspended_cases;
      const running_script r = instance_of(60, 1);
      // Part 2 holds the state whose size the code header gives, followed by the event area; part
      // 3 holds the parameter block. Both sizes must match exactly, as the damage test below
      // shows.
      EXPECT_EQ(stored_part(60, 1, 2).size(),
                get_u32le(r.code->data() + script::header_state_size) + event_area_size);
      EXPECT_EQ(stored_part(60, 1, 3).size(), get_u32le(r.code->data() + script::header_param_block_size));
    }
    run_all();
    script::script_instance seen;
    seen.said = said_lines;
    const std::span<uint8_t> globals = *instance_of(60, 1).bss;
    seen.globals.assign(globals.begin(), globals.end());
    script::event_outcome outcome;
    // A script still running ended with success, which needs no report; otherwise the result is
    // read back from the report's text.
    if (state_of(60, 1) != item_state_running) {
      const std::string report = report_of(60, 1);
      const size_t at = report.find("RUNTIME ERROR : ");
      ASSERT_NE(at, std::string::npos) << report;
      // "RUNTIME ERROR : " is 16 characters long, so the result's name starts at + 16 and ends
      // before the next space.
      const std::string name = report.substr(at + 16, report.find(' ', at + 16) - at - 16);
      for (int i = 0; i < script::runtime_result_count; ++i)
        if (name == script::runtime_result_names[size_t(i)]) outcome.result = script::runtime_error_code(i);
    }
    EXPECT_EQ(script::testing::outcome_line(seen, outcome), expected);
  }
  EXPECT_GT(suspended_cases, 5u);
}

// Replaces the stored bytes of one part of object 70, item 1. The object is fixed because the
// damage cases are plain function pointers and cannot carry one along.
void rewrite_part(uint32_t part, const std::vector<uint8_t>& bytes) {
  uint8_t signature[16];
  script_data_signature(signature, 70, 1, part);
  update_container(script_data_kind, signature, uint32_t(bytes.size()), bytes.data());
}
// A linear congruential generator with wrapping 32-bit arithmetic. The same seed gives the same
// bytes, so a failing case can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return v;
}
// A saved move job of the script (the row names it).
void save_move_job(const std::vector<uint8_t>& bytes) {
  uint8_t signature[16];
  script_data_signature(signature, 70, 1, 4);
  store_container(script_data_kind, signature, 0, uint32_t(bytes.size()), bytes.data());
  // The stored part needs a reference of its own, since the row changed below is going to name it.
  update_server_container_references(script_data_kind, signature, true);
  uint8_t row[item_row_size];
  // On failure this leaves only the helper; the test that called it goes on.
  ASSERT_TRUE(EventRunTest::read_item(70, 1, row));
  row[item_move_saved] = 1;
  update_row(server_tables[table_object_item2], row, item_row_size, "key1");
}
std::vector<uint8_t> changed_length(uint32_t part, int delta) {
  std::vector<uint8_t> s = EventRunTest::stored_part(70, 1, part);
  // The sum is made in signed arithmetic so that -1 shortens the part; growth adds zero bytes. The
  // part has to be stored, because an absent one reads as empty and cannot be shortened.
  s.resize(size_t(int64_t(s.size()) + delta));
  return s;
}

// Damaged stored parts end the script with a report, never the server.
TEST_F(EventRuns, DamagedSuspendedRunsStopTheScriptWithAReport) {
  struct damage {
    const char* name;
    void (*apply)();
    const char* report;  // null: any outcome
  };
  // Parts of a wrong size and a move job over the limit are refused with an error naming the part.
  // Random bytes of the right size pass that check, so their outcome is left open. The random move
  // job is within the limit; the script runs to its end and fails there because the move is still
  // open.
  const damage cases[] = {
      {"truncated state", [] { rewrite_part(2, changed_length(2, -1)); }, "error: suspended state of "},
      {"lengthened state", [] { rewrite_part(2, changed_length(2, 1)); }, "error: suspended state of "},
      {"truncated parameters", [] { rewrite_part(3, changed_length(3, -1)); },
       "error: suspended parameters of "},
      {"random state", [] { rewrite_part(2, random_bytes(stored_part(70, 1, 2).size(), 7)); }, nullptr},
      {"random registers",
       [] {
         // Only the first 16 bytes, the registers, are replaced; the rest of the state stays as it
         // was saved.
         std::vector<uint8_t> s = stored_part(70, 1, 2);
         const std::vector<uint8_t> r = random_bytes(16, 3);
         std::copy(r.begin(), r.end(), s.begin());
         rewrite_part(2, s);
       },
       nullptr},
      {"random parameters", [] { rewrite_part(3, random_bytes(stored_part(70, 1, 3).size(), 5)); }, nullptr},
      {"move job over the limit", [] { save_move_job(std::vector<uint8_t>(saved_move_job_limit + 1)); },
       "error: saved move job of "},
      {"random move job", [] { save_move_job(random_bytes(100, 9)); }, "E_MISSING_END_MOVE"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.name);
    server_transaction transaction;
    transaction.cancel_at_exit();
    init_running_script_table();
    set_event_slice_limit(1);
    ASSERT_EQ(start(70, 1, counts_slowly), "");
    ASSERT_TRUE(run_one_event());
    ASSERT_FALSE(queued_events().empty());
    d.apply();
    // The damage is met on the next resume, and with the normal slice the script can then finish
    // in few runs.
    set_event_slice_limit(script::default_slice_limit);
    // The bound keeps a script that random bytes have sent into an endless loop from hanging the
    // test.
    for (int i = 0; i < 100 && run_one_event(); ++i) {
    }
    if (d.report) {
      EXPECT_EQ(state_of(70, 1), item_state_stopped_by_error);
      EXPECT_NE(report_of(70, 1).find(d.report), std::string::npos) << report_of(70, 1);
      EXPECT_TRUE(queued_events().empty());
    }
    uint8_t row[item_row_size];
    ASSERT_TRUE(read_item(70, 1, row));
    // Whatever the damage did, a script with an event still queued must also still name its
    // suspended state, or the event would have nothing to resume.
    EXPECT_TRUE(queued_events().empty() || !is_null_signature(row + item_suspended_state));
  }
}

}  // namespace
}  // namespace tavrin::test
