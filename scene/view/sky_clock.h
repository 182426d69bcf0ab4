// scene/view/sky_clock.h: the one clock the sky reads: the world's UTC time
// (the machine's UTC corrected by the server's clock offset) and the frame
// tick in milliseconds. Tests and the program's test builds replace it.
//
// Threads: set before the engine starts; read on the render thread.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tavrin {

struct sky_clock {
  calendar_time (*utc_now)() = nullptr;  // unset: utc_time()
  uint32_t (*tick_ms)() = nullptr;       // unset: tick_count_ms()
};

void set_sky_clock(const sky_clock& clock);
calendar_time sky_utc_now();
uint32_t sky_tick_ms();

}  // namespace tavrin
