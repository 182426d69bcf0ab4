// script/machine/timers.h: the timers of scripts (TIMER_QUEUE rows), due on
// the script clock (script_clock.h); a due timer becomes a TIMER event.
//
// Threads: the channel-6 thread inside its transaction.
#pragma once
#include <cstdint>

#include "script/machine/script_tables.h"

namespace tavrin {

// At most this many timers fire in one call; the rest wait for the next.
constexpr uint32_t timers_per_call = 4096;
// Delays are clamped to this many seconds.
constexpr double timer_delay_max_seconds = 2147483648.0;

constexpr int32_t script_event_timer = 1;

// The due time of a delay from now: a NaN or negative delay counts as 0.
int64_t timer_due_time(int64_t now, float seconds);

// Arms (or re-arms) the script's timer `number` `seconds` from now.
void start_script_timer(script_key key, float seconds, uint32_t number);

// Deletes the due timers (earliest first, then by script key and number)
// and queues TIMER for those of running scripts.
void treat_elapsed_timers();

}  // namespace tavrin
