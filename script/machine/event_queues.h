// script/machine/event_queues.h: the events waiting for scripts
// (SCRIPT_QUEUE3, one row per event in sequence order) and the scheduler
// (SCHEDULER_QUEUE, one row per script with events, by priority).
//
// A script has a scheduler row exactly when it has at least one event. The
// priority is a decaying count of the events a script received: quiet
// scripts go first, busy ones are throttled to every 2^k-th pass, and a
// priority of scheduler_clothes_mark or more marks a script whose run
// waits for an avatar's worn items.
//
// Threads: the channel-6 thread inside its database transaction, and the
// start-up. Database failures other than "no record" end the process.
#pragma once
#include <cstdint>
#include <span>

#include "script/machine/script_tables.h"
#include "server/core/tables/layout_script_queue3.h"

namespace tavrin {

constexpr float scheduler_clothes_mark = 1000000.0f;
// Counters and priorities of scripts not waiting for clothes stay below
// the mark.
constexpr float scheduler_priority_ceiling = 999999.0f;
// A limited event is refused when the script's queue spans more than this.
constexpr int64_t script_queue_limit = 100;

// Queues one event (at most script_event_parameters_max parameter bytes):
// false when `limited` and the queue is full, or when the parameters are
// too long (traced). `front`: before the script's other events, marked as
// a suspended run to resume.
bool queue_script_event(script_key key, float priority, int32_t event, uint32_t length,
                        const uint8_t* parameters, bool limited, bool front);

// The hook form: the key and the priority (its event counter) come from
// the item row.
bool queue_script_event_for_row(const uint8_t* item_row, uint32_t event, uint32_t length,
                                const uint8_t* parameters, bool limited, bool front);

// Updates the row's event counter and its hour: halved every 24 server
// hours, then one more. The caller writes the row back.
void count_script_event(uint8_t* item_row);
// The same with the server hour given.
void count_script_event_at(uint8_t* item_row, uint32_t hour);

struct taken_event {
  script_key key = 0;
  int32_t event = 0;
  bool resume = false;
  uint32_t length = 0;
  uint8_t parameters[script_event_parameters_max] = {};
};
// Removes the next event to run into `out`: false when no script may run
// on this pass.
bool take_next_event(taken_event& out);

// The event number of the script's last queued event, -1 when none.
int32_t last_queued_event_number(script_key key);
// The hook form (all ones when none).
uint32_t last_queued_event_of_row(const uint8_t* item_row);

// Passes of the event runner; throttled scripts run on some passes only.
uint32_t& event_pass_counter();

// The scheduler priority of a script, false when it has no row.
bool scheduler_priority(script_key key, float& priority);
void set_scheduler_priority(script_key key, float priority);

}  // namespace tavrin
