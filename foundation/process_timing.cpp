/*
 * Records the requested timer period under a lock; no system timer is changed here.
 */
#include "foundation/process_timing.h"

#include "foundation/trace.h"
#include "platform/sync.h"

namespace tavrin {

static critical_section timing_lock;
static uint32_t period_in_force = 0;  // guarded by timing_lock

int32_t set_high_performance_process(bool) { return -1; }

int32_t start_timer_resolution(uint32_t milliseconds) {
  section_guard guard(timing_lock);
  if (period_in_force == 0) {
    int32_t rc = set_high_performance_process(true);
    write_trace("info: set_high_performance_process() rc = %d\n", rc);
  }
  // Cleared before the new value is judged, so a refused 0 leaves no period and the next call
  // traces the throttling result again.
  period_in_force = 0;
  if (milliseconds == 0) return -1;
  period_in_force = milliseconds;
  return 0;
}

uint32_t timer_resolution_in_force() {
  section_guard guard(timing_lock);
  return period_in_force;
}

}  // namespace tavrin
