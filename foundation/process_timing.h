// foundation/process_timing.h: the process's timer period and throttling,
// which the transport's start asks for in both roles (2 ms, then 5, then 10
// until one is granted).
//
// start_timer_resolution ends the period in force, or, when none is in force
// (the first call, or after a refusal), first asks the system not to
// throttle the process and traces that call's result; then it asks for the
// new period: 0 when granted, -1 when refused (no period in force then).
// This system's timers and sleeps already run at millisecond resolution, so
// every period of 1 ms or more is granted; 0 ms is refused.
//
// set_high_performance_process opts the process out of power throttling:
// 0 on success, -1 when the system has no such call (as here).
//
// Any thread may call; the period in force is guarded by a lock.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t start_timer_resolution(uint32_t milliseconds);
int32_t set_high_performance_process(bool enable);
// The period in force, 0 when none.
uint32_t timer_resolution_in_force();

}  // namespace tavrin
