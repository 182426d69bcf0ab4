/*
 * Exercises the event queue and scheduler functions directly on the server tables, without running
 * any script code. Cases queue through queue_script_event or write raw rows with put_event and
 * put_schedule, then read the outcome back with queued_events, events_of and priority_of. Taking
 * an event needs both tables, so a case that builds its state by hand writes event rows and a
 * schedule row under the same key. The table-driven cases that write rows cancel their transaction
 * at exit, which lets them use one key again. The counter case needs no tables and works on a bare
 * item row.
 */
#include "script/machine/event_queues.h"

#include <gtest/gtest.h>

#include "tests/script/machine/script_machine_fixture.h"

namespace tavrin {
namespace {

using test::ScriptMachineTest;

class EventQueues : public ScriptMachineTest {
 protected:
  // A queued event row (seq_nr) of the script, as an earlier run left it.
  static void put_event(script_key key, uint64_t sequence, int32_t event = 2) {
    // Fields not written below stay zero, so such a row is an ordinary event without parameters.
    std::vector<uint8_t> row(script_event_row_size, 0);
    put_u64le(row.data() + queued_script, key);
    put_u64le(row.data() + queued_sequence, sequence);
    put_i32le(row.data() + queued_event, event);
    insert_row(server_tables[table_script_queue3], row.data(), row.size());
  }
  static void put_schedule(script_key key, float priority) {
    uint8_t row[scheduler_row_size];
    put_f32le(row + scheduled_priority, priority);
    put_u64le(row + scheduled_script, key);
    insert_row(server_tables[table_scheduler_queue], row, sizeof row);
  }
  static float priority_of(script_key key) {
    // If the script has no schedule row the expectation fails and -1 comes back, which no case
    // here uses as a priority.
    float p = -1;
    EXPECT_TRUE(scheduler_priority(key, p));
    return p;
  }
};

TEST_F(EventQueues, AnEmptyQueueStartsAtOneBehindAndZeroInFront) {
  server_transaction transaction;
  const uint8_t params[3] = {1, 2, 3};
  // The last two arguments are the queue limit and resumption. A resumed event goes in front, so
  // the next call gets sequence 0 although it is the first of script 12.
  ASSERT_TRUE(queue_script_event(11, 7.5f, 4, sizeof params, params, true, false));
  ASSERT_TRUE(queue_script_event(12, 3.0f, 5, 0, nullptr, false, true));
  const std::vector<test::queued_row> rows = queued_events();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sequence, 1u);
  EXPECT_FALSE(rows[0].resume);
  EXPECT_EQ(rows[0].parameters, std::vector<uint8_t>(params, params + 3));
  EXPECT_EQ(rows[1].sequence, 0u);
  EXPECT_TRUE(rows[1].resume);
  EXPECT_EQ(priority_of(11), 7.5f);
  EXPECT_EQ(priority_of(12), 3.0f);
  // A script that has events keeps its priority.
  ASSERT_TRUE(queue_script_event(11, 99.0f, 6, 0, nullptr, false, false));
  EXPECT_EQ(priority_of(11), 7.5f);
  EXPECT_EQ(last_queued_event_number(11), 6);
  EXPECT_EQ(last_queued_event_number(13), -1);
}

TEST_F(EventQueues, TheLimitRefusesAQueueSpanningMoreThanAHundred) {
  struct limit_case {
    uint64_t last;
    bool limited;
    bool accepted;
  };
  // The limit looks at the distance between the sequences: 105 - 5 = 100 is still accepted, 106 -
  // 5 = 101 is refused. The third case shows that the same queue grows when the limit is not asked
  // for.
  const limit_case cases[] = {{105, true, true}, {106, true, false}, {106, false, true}};
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.last);
    server_transaction transaction;
    transaction.cancel_at_exit();
    for (uint64_t s = 5; s <= c.last; ++s) put_event(21, s);
    put_schedule(21, 1.0f);
    EXPECT_EQ(queue_script_event(21, 1.0f, 2, 0, nullptr, c.limited, false), c.accepted);
    // Sequences 5 to last make last - 4 rows, so 105 gives 101 rows and 102 once the new event is
    // in.
    EXPECT_EQ(events_of(21).size(), size_t(c.last - 4 + (c.accepted ? 1 : 0)));
  }
}

TEST_F(EventQueues, ParametersBeyondTheLimitAreRefused) {
  server_transaction transaction;
  // One byte too many; the second call passes the same buffer with the largest accepted size.
  std::vector<uint8_t> params(script_event_parameters_max + 1, 1);
  EXPECT_FALSE(queue_script_event(31, 0, 4, uint32_t(params.size()), params.data(), false, false));
  EXPECT_TRUE(queue_script_event(31, 0, 4, script_event_parameters_max, params.data(), false, false));
  EXPECT_EQ(events_of(31).size(), 1u);
}

TEST_F(EventQueues, TheLastQueuedEventIsTheOneAtTheEnd) {
  server_transaction transaction;
  put_event(41, 1, 4);
  put_event(41, 2, 2);  // TOUCH
  put_event(42, 1, 9);
  EXPECT_EQ(last_queued_event_number(41), 2);
  uint8_t row[item_row_size] = {};
  put_u64le(row, 41);
  EXPECT_EQ(last_queued_event_of_row(row), 2u);
}

TEST_F(EventQueues, ATakeRemovesTheFirstEventAndRaisesThePriorityByOne) {
  server_transaction transaction;
  ASSERT_TRUE(queue_script_event(51, 2.25f, 4, 0, nullptr, false, false));
  // The priority 0 is ignored because the script already has an event, so the take below raises
  // 2.25 to 3.25.
  ASSERT_TRUE(queue_script_event(51, 0, 5, 0, nullptr, false, false));
  taken_event taken;
  ASSERT_TRUE(take_next_event(taken));
  EXPECT_EQ(taken.key, 51u);
  EXPECT_EQ(taken.event, 4);
  EXPECT_EQ(priority_of(51), 3.25f);
  ASSERT_TRUE(take_next_event(taken));
  EXPECT_EQ(taken.event, 5);
  // The schedule row goes away with the script's last event.
  EXPECT_EQ(scheduler_rows(), 0u);
  EXPECT_FALSE(take_next_event(taken));
}

TEST_F(EventQueues, ThrottledPrioritiesRunOnSomePassesOnly) {
  struct pass_case {
    float priority;
    uint32_t pass;
    bool runs;
  };
  // Pass 0 lets even scheduler_priority_ceiling run, as the last test shows, so the two rows with
  // pass 0 are held by their priority alone.
  const pass_case cases[] = {
      {1024.0f, 1, true},    {1024.5f, 1, false},    {1024.5f, 2, true},
      {3000.0f, 4, false},   {3000.0f, 8, true},     {999999.0f, 1024, false},
      {999999.0f, 2048, true}, {1000000.0f, 0, false}, {2000000.0f, 0, false},
  };
  for (const pass_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.priority << " pass " << c.pass);
    server_transaction transaction;
    transaction.cancel_at_exit();
    put_event(61, 1);
    put_schedule(61, c.priority);
    event_pass_counter() = c.pass;
    taken_event taken;
    EXPECT_EQ(take_next_event(taken), c.runs);
  }
}

TEST_F(EventQueues, TheCounterHalvesEveryDayAndStaysBelowTheClothesMark) {
  struct count_case {
    const char* name;
    float counter;
    uint32_t counted_hour, hour;
    float expected;
  };
  // After 24 hours the counter is halved before the new event is added: 10 / 2 + 1 = 6. An hour
  // earlier than the counted one halves nothing and gives 10 + 1 = 11.
  const count_case cases[] = {
      {"a day later", 10.0f, 100, 124, 6.0f},
      {"the same hour", 10.0f, 100, 100, 11.0f},
      {"a clock moved back", 10.0f, 100, 90, 11.0f},
      {"a flooded script", 999999.0f, 100, 100, scheduler_priority_ceiling},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t row[item_row_size] = {};
    put_f32le(row + item_event_counter, c.counter);
    put_u32le(row + item_event_counter_time, c.counted_hour);
    count_script_event_at(row, c.hour);
    EXPECT_EQ(get_f32le(row + item_event_counter), c.expected);
    EXPECT_LT(get_f32le(row + item_event_counter), scheduler_clothes_mark);
    EXPECT_EQ(get_u32le(row + item_event_counter_time), c.hour);
  }
}

TEST_F(EventQueues, APriorityJustBelowTheMarkStaysBelowItWhenTaken) {
  server_transaction transaction;
  put_event(71, 1);
  // The second event keeps the schedule row in place after the take, so there is still a priority
  // to read.
  put_event(71, 2);
  put_schedule(71, scheduler_priority_ceiling);
  event_pass_counter() = 0;
  taken_event taken;
  ASSERT_TRUE(take_next_event(taken));
  EXPECT_LT(priority_of(71), scheduler_clothes_mark);
}

}  // namespace
}  // namespace tavrin
