/*
 * Drives the script timer queue with a fake server clock and checks which timers fire and when. A
 * timer enters the queue through `start_script_timer` or as a row inserted by hand; `tick_after`
 * then moves `fake_running_ms` forward and calls `treat_elapsed_timers`, and the test reads the
 * timer table and the queued events. The tests that treat timers open a `server_transaction` and
 * call `init_script_clock` first, since due times are counted on that clock. A due timer yields an
 * event when its item row is in the running state.
 */
#include "script/machine/timers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "script/machine/script_clock.h"
#include "server/core/tables/layout_timer_queue.h"
#include "tests/script/machine/script_machine_fixture.h"

namespace tavrin {
namespace {

using test::fake_running_ms;
using test::ScriptMachineTest;

// The script clock counts 10,000,000 units to the second: a delay of 0.5 s adds 5000000 units to
// the due time in the cases below.
constexpr int64_t second = 10000000;

class Timers : public ScriptMachineTest {
 protected:
  // An item row in the given state, without a running instance.
  static void put_item(uint32_t object_id, uint32_t item, uint8_t state) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, item);
    row[item_type] = item_type_script;
    row[item_state] = state;
    insert_row(server_tables[table_object_item2], row, sizeof row);
  }
  // Walks the queue in `key1` order. `row` is both result and search key: each later search asks
  // for the row greater than the one just found, so it must not be cleared between rounds.
  static std::vector<std::vector<uint8_t>> timer_rows() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> row(timer_row_size, 0);
    uint16_t mode = search_first;
    while (find_row(server_tables[table_timer_queue], row.data(), row.size(), mode, "key1")) {
      mode = search_greater;
      out.push_back(row);
    }
    return out;
  }
  // The timer numbers of the TIMER events queued for the script, in order.
  static std::vector<uint32_t> fired(script_key key) {
    std::vector<uint32_t> out;
    for (const test::queued_row& q : queued_events())
      if (q.key == key && q.event == script_event_timer) out.push_back(get_u32le(&q.parameters[16]));
    return out;
  }
  // One tick of the running server: `ms` later, the timers.
  static void tick_after(uint64_t ms) {
    fake_running_ms += ms;
    treat_elapsed_timers();
  }
};

TEST_F(Timers, DelaysBecomeDueTimesOnTheScriptClock) {
  struct delay_case {
    float seconds;
    int64_t due;
  };
  // 1e-8 s is a tenth of a clock unit and adds nothing. Negative and NaN delays are due at once,
  // and 1e30 is held to 2147483648 s so that the sum still fits in 64 bits.
  const delay_case cases[] = {
      {0.5f, 1000 + 5000000},
      {1e-8f, 1000},
      {-3.0f, 1000},
      {std::numeric_limits<float>::quiet_NaN(), 1000},
      {1e30f, 1000 + 2147483648ll * second},
  };
  for (const delay_case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timer_due_time(1000, c.seconds), c.due);
  }
}

TEST_F(Timers, ATimerSetTwiceKeepsOneRowWithTheSecondTime) {
  server_transaction transaction;
  init_script_clock();
  const script_key key = key_of(5, 1);
  start_script_timer(key, 10.0f, 3);
  // The same script key and timer number find the waiting row again, so the 10 s timer is
  // replaced. The clock still stands at 0, which makes the due time exactly 20 s.
  start_script_timer(key, 20.0f, 3);
  const auto rows = timer_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(get_u64le(rows[0].data() + timer_timeout), uint64_t(20 * second));
  EXPECT_EQ(get_u32le(rows[0].data() + timer_number), 3u);
}

TEST_F(Timers, DueTimersFireInTimeoutThenKeyOrder) {
  server_transaction transaction;
  init_script_clock();
  put_item(7, 1, item_state_running);
  put_item(6, 1, item_state_running);
  put_item(8, 1, item_state_not_running);
  // Timer 5 is started before timer 3 with the same delay, yet 3 is expected first: among equal
  // timeouts the key decides, not the order of starting.
  start_script_timer(key_of(7, 1), 1.0f, 5);
  start_script_timer(key_of(7, 1), 1.0f, 3);
  start_script_timer(key_of(6, 1), 1.0f, 9);
  start_script_timer(key_of(7, 1), 3.0f, 1);
  start_script_timer(key_of(8, 1), 1.0f, 2);
  // 999 ms leaves the 1 s timers one millisecond short; the next tick reaches their due time
  // exactly, and that already counts as elapsed.
  tick_after(999);
  EXPECT_TRUE(queued_events().empty());
  tick_after(1);
  EXPECT_EQ(fired(key_of(7, 1)), (std::vector<uint32_t>{3, 5}));
  EXPECT_EQ(fired(key_of(6, 1)), (std::vector<uint32_t>{9}));
  EXPECT_TRUE(fired(key_of(8, 1)).empty());  // not running: dropped
  ASSERT_EQ(timer_rows().size(), 1u);          // only the later timer waits
  uint8_t row[item_row_size];
  ASSERT_TRUE(read_item(7, 1, row));
  EXPECT_GT(get_f32le(row + item_event_counter), 0.0f);  // counted
}

TEST_F(Timers, AStoppedServerDoesNotCountItsDowntime) {
  {
    server_transaction transaction;
    init_script_clock();
    put_item(9, 1, item_state_running);
    tick_after(70000);  // stored: 70 s
    // Set at 70 s on the script clock, so it is due at 100 s.
    start_script_timer(key_of(9, 1), 30.0f, 1);
    tick_after(20000);
  }
  fake_running_ms += 3600000;  // an hour's stop, then the restart
  server_transaction transaction;
  init_script_clock();
  // The clock resumes from the stored 70 s: neither the hour's stop nor the 20 s run after the
  // last store counts. 29 s later it shows 99 s, and the next 2 s pass the due time of 100 s.
  EXPECT_EQ(get_script_clock(), 70 * second);
  tick_after(29000);
  EXPECT_TRUE(fired(key_of(9, 1)).empty());
  tick_after(2000);
  EXPECT_EQ(fired(key_of(9, 1)), (std::vector<uint32_t>{1}));
}

TEST_F(Timers, AJumpOfTenMinutesDoesNotFireTimersEarly) {
  server_transaction transaction;
  init_script_clock();
  put_item(10, 1, item_state_running);
  start_script_timer(key_of(10, 1), 30.0f, 1);
  tick_after(10000);
  // A single step of 600 s is taken as a jump of the clock, not as time run. The 10 s ticked
  // before it were not stored yet and are lost as well, so the timer needs its full 30 s again.
  tick_after(600000);
  EXPECT_TRUE(fired(key_of(10, 1)).empty());
  EXPECT_EQ(get_script_clock(), 0);  // back to the stored value
  for (int i = 0; i < 31; ++i) tick_after(1000);
  EXPECT_EQ(fired(key_of(10, 1)), (std::vector<uint32_t>{1}));
}

TEST_F(Timers, OneCallFiresAtMostItsShareOfTimers) {
  server_transaction transaction;
  init_script_clock();
  const uint32_t extra = 5;
  // The rows are written directly with a zero timeout, so they are all due at once. The second
  // call must find exactly the `extra` rows that the first one left.
  for (uint32_t n = 0; n < timers_per_call + extra; ++n) {
    uint8_t row[timer_row_size] = {};
    put_u64le(row + timer_script, key_of(11, n));  // no item: deleted without event
    put_u32le(row + timer_number, n);
    insert_row(server_tables[table_timer_queue], row, sizeof row);
  }
  treat_elapsed_timers();
  EXPECT_EQ(timer_rows().size(), extra);
  treat_elapsed_timers();
  EXPECT_TRUE(timer_rows().empty());
}

}  // namespace
}  // namespace tavrin
