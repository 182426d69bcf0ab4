// TCP input and shots becoming script events.
#include <gtest/gtest.h>

#include "protocol/jobs_scripts.h"
#include "script/machine/shot_events.h"
#include "script/machine/tcp_events.h"
#include "server/core/attachment_ids.h"
#include "tests/script/machine/script_machine_fixture.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using test::ScriptMachineTest;

// Each helper opens its own transaction and ends it on return, so a test can call them one after
// another and see what the last step left in the queue.
class ScriptEvents : public ScriptMachineTest {
 protected:
  // Starts a script on (object, item) and takes its START event away.
  static void running(uint32_t object_id, uint32_t item, const char* source,
                      uint8_t state = item_state_running) {
    server_transaction transaction;
    uint8_t row[item_row_size];
    script_row(row, object_id, item, source);
    start_and_store(row);
    // The script is started and stored first, and only then is the wanted state written over the
    // row, so a script can be set up as not running.
    row[item_state] = state;
    update_row(server_tables[table_object_item2], row, sizeof row, "key1");
    taken_event taken;
    // Empties the queue, so that events() later shows only what the test itself caused.
    while (take_next_event(taken)) {
    }
  }
  static std::vector<test::queued_row> events() {
    server_transaction transaction;
    return queued_events();
  }
  static void tick() {
    server_transaction transaction;
    treat_tcp_input();
  }
};

constexpr char tcp_script[] = "event tcp_received(string s) { } event tcp_disconnected() { }";

TEST_F(ScriptEvents, TcpInputBecomesOneEventPerTick) {
  {
    server_transaction transaction;
    put_object(object_record(make_area(2, 2), 1, 800));
  }
  running(800, 1, tcp_script);
  running(800, 2, "event start() { }");                                    // no handler
  running(800, 3, tcp_script, item_state_not_running);                     // not running
  // Five inputs are queued: text, a disconnection and an overlong text for item 1, and one text
  // each for the items that cannot take it.
  append_tcp_input({key_of(800, 1), false, {u'o', u'k'}});
  append_tcp_input({key_of(800, 1), true, {}});
  append_tcp_input({key_of(800, 2), false, {u'x'}});
  append_tcp_input({key_of(800, 3), false, {u'x'}});
  append_tcp_input({key_of(800, 1), false, std::vector<uint16_t>(tcp_input_max_units + 1, 1)});
  tick();
  std::vector<test::queued_row> rows = events();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].event, script_event_tcp_received);
  // Sixteen bytes, a count of two bytes and room for 1024 units of 16 bits make 2066. The
  // disconnection below carries only the first sixteen.
  ASSERT_EQ(rows[0].parameters.size(), 2066u);
  EXPECT_EQ(get_u16le(&rows[0].parameters[16]), 2u);
  EXPECT_EQ(get_u16le(&rows[0].parameters[18]), u'o');
  EXPECT_EQ(get_u16le(&rows[0].parameters[20]), u'k');
  tick();
  rows = events();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].event, script_event_tcp_disconnected);
  EXPECT_EQ(rows[1].parameters.size(), 16u);
  // A tick takes one input off the queue, even if no event comes of it. The third and fourth ticks
  // use up the inputs of items 2 and 3, and the fifth, run under the capture, reaches the overlong
  // text and drops it with a trace line.
  tick();
  tick();
  test::trace_capture capture;
  tick();
  EXPECT_EQ(events().size(), 2u);
  EXPECT_NE(capture.text().find("1025 units of input dropped"), std::string::npos);
  EXPECT_EQ(pending_tcp_inputs(), 0u);
}

constexpr char shot_script[] = "event shot(key k, int p) { }";
constexpr char damage_script[] = "event damage(key k, int p) { }";

TEST_F(ScriptEvents, AShotGivesShotToTheShooterAndDamageToTheTarget) {
  log_in(3, 0x33);
  log_in(4, 0x44);
  // This value must come back as the second parameter of both events.
  session_of(3).set_u32(session_script_value32, 75);  // the shooter's arm power
  const uint32_t shooter_gun = attachment_id(session_id(3), 1);
  const uint32_t target_armour = attachment_id(session_id(4), 2);
  running(shooter_gun, 1, shot_script);
  running(shooter_gun, 2, damage_script);  // the shooter's own damage handler
  running(target_armour, 1, damage_script);
  // The target's own shot handler must stay silent, as the shooter's damage handler must: the row
  // counts below would rise if either got an event.
  running(target_armour, 2, shot_script);

  struct shot_case {
    const char* name;
    uint8_t hit;
    uint16_t target;
    uint8_t target_key;  // every byte of the key SHOT carries
    bool damage;
  };
  // The shooter's script gets its event in each case; the target's only on a hit. With hit at 0
  // the target id is ignored although it is valid, and an id that differs from the one session 4
  // holds counts as hitting nobody, so the key is all zero.
  const shot_case cases[] = {
      {"a hit", 1, session_id(4), 0x44, true},
      {"a shot at nothing", 0, session_id(4), 0, false},
      {"a stale target", 1, uint16_t(session_id(4) + 1024), 0, false},
  };
  for (const shot_case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t job[request_shot::size] = {};
    put_u32le(job, REQUEST_TYPE_SHOT);
    job[request_shot::hit] = c.hit;
    put_u16le(job + request_shot::session_id, c.target);
    EXPECT_EQ(treat_request_shot(6, 3, job), 0);
    std::vector<test::queued_row> rows = events();
    ASSERT_EQ(rows.size(), c.damage ? 2u : 1u);
    EXPECT_EQ(rows[0].key, key_of(shooter_gun, 1));
    EXPECT_EQ(rows[0].event, script_event_shot);
    ASSERT_EQ(rows[0].parameters.size(), 20u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rows[0].parameters[size_t(i)], c.target_key);
    EXPECT_EQ(get_i32le(&rows[0].parameters[16]), 75);
    if (c.damage) {
      EXPECT_EQ(rows[1].key, key_of(target_armour, 1));
      EXPECT_EQ(rows[1].event, script_event_damage);
      // The damage event names the shooter, while the shot event names the target.
      EXPECT_EQ(rows[1].parameters[0], 0x33);
      EXPECT_EQ(get_i32le(&rows[1].parameters[16]), 75);
    }
    // Takes the events away so that the next case counts from an empty queue.
    server_transaction transaction;
    taken_event taken;
    while (take_next_event(taken)) {
    }
  }
}

TEST_F(ScriptEvents, AShotFromASessionNotLoggedInIsRefused) {
  uint8_t job[request_shot::size] = {};
  put_u32le(job, REQUEST_TYPE_SHOT);
  // Session 9 was not logged in, so the request fails with -1, unlike the 0 of an accepted shot.
  EXPECT_EQ(treat_request_shot(6, 9, job), -1);
}

}  // namespace
}  // namespace tavrin
