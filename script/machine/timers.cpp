/*
 * Keeps script timers as database rows and turns elapsed ones into script events.
 * start_script_timer stores an absolute due time under a script key and number;
 * treat_elapsed_timers later takes rows from the front of key1, deletes each and passes it to
 * fire_timer, which queues the event only if the script's item still exists and is running. Both
 * sides read the same script clock, so due times can be compared with it directly.
 */
#include "script/machine/timers.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "script/machine/event_queues.h"
#include "script/machine/script_clock.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_timer_queue.h"

namespace tavrin {
namespace {

table_handle timers_table() { return server_tables[table_timer_queue]; }

// The item row of a script key, false when it is gone (a database error
// other than "no record" is traced).
bool read_item_of_key(script_key key, uint8_t row[item_row_size]) {
  std::memset(row, 0, item_row_size);
  put_u64le(row, key);
  const int32_t rc = db_retrieve(server_tables[table_object_item2], row, item_row_size,
                                 search_equal, "key1");
  if (rc == 0) return true;
  if (rc != db_error_not_found)
    write_trace("error: treat_elapsed_timers() : db_retrieve() returned %d\n", rc);
  return false;
}

void fire_timer(script_key key, uint32_t number) {
  uint8_t row[item_row_size];
  if (!read_item_of_key(key, row) || row[item_state] != item_state_running) return;
  count_script_event(row);
  // The event count is changed in the local copy of the row, so it is lost unless the row is
  // written back here.
  update_row(server_tables[table_object_item2], row, sizeof row, "key1");
  uint8_t parameters[20] = {};
  put_u32le(parameters + 16, number);
  if (!queue_script_event_for_row(row, script_event_timer, sizeof parameters, parameters, false,
                                  false))
    program_error("treat_elapsed_timers: a timer event was refused");
}

}  // namespace

int64_t timer_due_time(int64_t now, float seconds) {
  double delay = double(seconds);
  if (!(delay > 0)) delay = 0;  // NaN and negative delays
  if (delay > timer_delay_max_seconds) delay = timer_delay_max_seconds;
  // One second is 10,000,000 units, so 1.5 seconds adds 15,000,000. The clamp keeps the product
  // near 2.1e16, which fits an int64_t.
  return now + int64_t(delay * 10000000.0);
}

void start_script_timer(script_key key, float seconds, uint32_t number) {
  uint8_t row[timer_row_size] = {};
  put_u64le(row + timer_timeout, uint64_t(timer_due_time(get_script_clock(), seconds)));
  put_u64le(row + timer_script, key);
  put_u32le(row + timer_number, number);
  // When the timer is already armed the insert is declined, and the update through key2 moves its
  // due time instead.
  if (!insert_row_unless_present(timers_table(), row, sizeof row))
    update_row(timers_table(), row, sizeof row, "key2");
}

void treat_elapsed_timers() {
  const int64_t now = get_script_clock();
  for (uint32_t fired = 0; fired < timers_per_call; ++fired) {
    uint8_t row[timer_row_size] = {};
    const int32_t rc = db_retrieve(timers_table(), row, sizeof row, search_first, "key1");
    if (rc != 0) {
      if (rc != db_error_not_found)
        write_trace("error: treat_elapsed_timers() : db_retrieve() returned %d\n", rc);
      return;
    }
    // Rows come in due order, so the first one still in the future ends the scan.
    if (int64_t(get_u64le(row + timer_timeout)) > now) return;
    // Deleting first lets the next search_first reach another row. A timer whose script is gone or
    // stopped is therefore dropped, not kept for later.
    delete_row(timers_table(), row, sizeof row, "key1");
    fire_timer(get_u64le(row + timer_script), get_u32le(row + timer_number));
  }
}

}  // namespace tavrin
