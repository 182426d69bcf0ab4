/*
 * Keeps each script's events as numbered rows and decides which script runs next.
 * queue_script_event numbers an event after the script's last one, or before its first, and adds a
 * scheduler row when the queue was empty; take_next_event picks the first scheduler row, removes
 * that script's first event and drops the scheduler row with the last one. Both tables must change
 * together, as take_next_event ends the program on a scheduler row without events. The decaying
 * counter in the item row supplies the starting priority.
 */
#include "script/machine/event_queues.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_scheduler_queue.h"

namespace tavrin {
namespace {

constexpr uint64_t last_sequence = 0x7FFFFFFFFFFFFFFFull;

table_handle events_table() { return server_tables[table_script_queue3]; }
table_handle scheduler_table() { return server_tables[table_scheduler_queue]; }

// The script's event at the end (mode less from the top) or the start
// (mode greater-or-equal from 0) of its queue, into `row`.
bool find_queue_end(script_key key, bool last, uint8_t row[script_event_row_size]) {
  std::memset(row, 0, script_event_row_size);
  put_u64le(row + queued_script, key);
  put_u64le(row + queued_sequence, last ? last_sequence : 0);
  if (!find_row(events_table(), row, script_event_row_size,
                last ? search_less : search_greater_or_equal, "key1"))
    return false;
  // The search does not stop at this script's rows: when its queue is empty, the nearest row can
  // belong to another script.
  return get_u64le(row + queued_script) == key;
}

void scheduler_row(uint8_t row[scheduler_row_size], script_key key, float priority) {
  put_f32le(row + scheduled_priority, priority);
  put_u64le(row + scheduled_script, key);
}

// A priority below the clothes mark stays below it.
float saturated(float value) {
  return value < scheduler_clothes_mark ? std::min(value, scheduler_priority_ceiling) : value;
}
// Without the cap, 999999 + 1 would reach the clothes mark and park a busy script as if it waited
// for worn items.
float raised_by_one(float priority) {
  return priority < scheduler_clothes_mark
             ? std::min(priority + 1.0f, scheduler_priority_ceiling)
             : priority + 1.0f;
}

}  // namespace

uint32_t& event_pass_counter() {
  static uint32_t counter = 0;
  return counter;
}

bool queue_script_event(script_key key, float priority, int32_t event, uint32_t length,
                        const uint8_t* parameters, bool limited, bool front) {
  if (length > script_event_parameters_max) {
    write_trace("error: queue_script_event() : %u parameter bytes for event %d refused\n", length,
                event);
    return false;
  }
  uint8_t row[script_event_row_size];
  // An empty queue counts as last 0 and first 1, so first > last is the test for empty. Its first
  // event then gets number 1 at the back or 0 at the front.
  const uint64_t last =
      find_queue_end(key, true, row) ? get_u64le(row + queued_sequence) : 0;
  const uint64_t first =
      find_queue_end(key, false, row) ? get_u64le(row + queued_sequence) : 1;
  // The span of the numbers is compared, not a row count: events 1 to 101 span 100 and one more is
  // taken, 1 to 102 span 101 and it is refused. An empty queue gives -1 and passes.
  if (limited && int64_t(last - first) > script_queue_limit) return false;
  std::memset(row, 0, sizeof row);
  put_u64le(row + queued_script, key);
  // A resumed run takes back the place its event left: with 5 taken and 6 now first, it is queued
  // as 5 again and runs before the rest.
  put_u64le(row + queued_sequence, front ? first - 1 : last + 1);
  put_i32le(row + queued_event, event);
  row[queued_resume] = front ? 1 : 0;
  put_i32le(row + queued_parameter_length, int32_t(length));
  if (length) std::memcpy(row + queued_parameters, parameters, length);
  insert_row(events_table(), row, sizeof row);
  // Only an empty queue gains a scheduler row. For a script that already has events the given
  // priority is ignored and its present one stays.
  if (first > last) {
    uint8_t scheduled[scheduler_row_size];
    scheduler_row(scheduled, key, std::max(0.0f, saturated(priority)));
    insert_row(scheduler_table(), scheduled, sizeof scheduled);
  }
  if (running_server_settings().trace_script_events)
    write_trace("info: script event %d queued for object %u item %u\n", event, uint32_t(key),
                uint32_t(key >> 32));
  return true;
}

bool queue_script_event_for_row(const uint8_t* item_row, uint32_t event, uint32_t length,
                                const uint8_t* parameters, bool limited, bool front) {
  return queue_script_event(script_key_of_row(item_row),
                            get_f32le(item_row + item_event_counter), int32_t(event), length,
                            parameters, limited, front);
}

void count_script_event_at(uint8_t* row, uint32_t hour) {
  // An hour before the stored one gives a negative difference, treated below as 0 hours, so the
  // counter never grows through the decay. For example, a counter of 8 after 48 hours becomes 8 x
  // 0.25 + 1 = 3.
  const int32_t hours = int32_t(hour - get_u32le(row + item_event_counter_time));
  const double decay = std::pow(0.5, double(std::max(hours, 0)) / 24.0);
  float counter = get_f32le(row + item_event_counter);
  if (!std::isfinite(counter) || counter < 0) counter = 0;
  const float next = float(double(counter) * decay + 1.0);
  put_f32le(row + item_event_counter, std::min(next, scheduler_priority_ceiling));
  put_u32le(row + item_event_counter_time, hour);
}

void count_script_event(uint8_t* row) { count_script_event_at(row, get_server_time(24)); }

bool take_next_event(taken_event& out) {
  out = taken_event{};
  uint8_t scheduled[scheduler_row_size] = {};
  if (!find_row(scheduler_table(), scheduled, sizeof scheduled, search_first, "key1"))
    return false;
  const float priority = get_f32le(scheduled + scheduled_priority);
  // Rows come lowest priority first, so when this one waits for clothes, the ones behind it do
  // too.
  if (priority >= scheduler_clothes_mark) return false;
  // Above 1024 the script runs only on passes whose counter has its low k bits clear. Priority
  // 2048 has log2 11, so k is 2, the mask 3, and it runs on every fourth pass; 999999 rounds to 20
  // and runs on every 2048th. Scripts behind it are at least as busy, so the pass can end here.
  if (priority > 1024.0f) {
    const float power = float(std::log2(double(priority)));
    const int32_t k = int32_t(std::lround(power)) - 9;
    const uint32_t mask = k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1;
    if ((event_pass_counter() & mask) != 0) return false;
  }
  const script_key key = get_u64le(scheduled + scheduled_script);
  uint8_t last[script_event_row_size];
  uint8_t first[script_event_row_size];
  if (!find_queue_end(key, true, last) || !find_queue_end(key, false, first))
    program_error("take_next_event: a scheduled script has no event");
  // Equal first and last numbers mean this is the script's only event.
  if (get_u64le(first + queued_sequence) == get_u64le(last + queued_sequence)) {
    delete_row(scheduler_table(), scheduled, sizeof scheduled, "key1");
  } else {
    put_f32le(scheduled + scheduled_priority, raised_by_one(priority));
    // The row is found by script through key2, because the priority has just changed.
    update_row(scheduler_table(), scheduled, sizeof scheduled, "key2");
  }
  delete_row(events_table(), first, sizeof first, "key1");
  out.key = key;
  out.event = get_i32le(first + queued_event);
  out.resume = first[queued_resume] != 0;
  const int32_t length = get_i32le(first + queued_parameter_length);
  // The stored length is clamped so that the copy stays inside both the row's and the caller's
  // parameter buffers.
  out.length = uint32_t(std::clamp<int32_t>(length, 0, int32_t(script_event_parameters_max)));
  std::memcpy(out.parameters, first + queued_parameters, out.length);
  return true;
}

int32_t last_queued_event_number(script_key key) {
  uint8_t row[script_event_row_size];
  return find_queue_end(key, true, row) ? get_i32le(row + queued_event) : -1;
}

uint32_t last_queued_event_of_row(const uint8_t* item_row) {
  return uint32_t(last_queued_event_number(script_key_of_row(item_row)));
}

bool scheduler_priority(script_key key, float& priority) {
  uint8_t row[scheduler_row_size] = {};
  put_u64le(row + scheduled_script, key);
  if (!find_row(scheduler_table(), row, sizeof row, search_equal, "key2")) return false;
  priority = get_f32le(row + scheduled_priority);
  return true;
}

// Writes the priority without the ceiling, which is how a waiting script gets past the clothes
// mark.
void set_scheduler_priority(script_key key, float priority) {
  uint8_t row[scheduler_row_size];
  scheduler_row(row, key, priority);
  update_row(scheduler_table(), row, sizeof row, "key2");
}

}  // namespace tavrin
