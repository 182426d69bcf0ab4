// transport/channel_rhythm.h: the periodic steps that channel threads run
// between their get_job calls, on the transport's millisecond tick count
// (which wraps: every comparison is a signed difference).
//
//   tick_reached         whether now is not before t
//   take_period_step     at least `period` since the tick: the tick becomes
//                        now (a late step is not caught up)
//   take_rhythm_step     at least `period` since the tick: the tick advances
//                        by exactly one period, or jumps to now when two or
//                        more periods had passed (a steady beat without a
//                        burst after a stall)
//
// Pure functions, any thread; the caller owns the tick.
#pragma once
#include <cstdint>

namespace tavrin {

inline bool tick_reached(uint32_t now, uint32_t t) { return now - t < 0x80000000u; }

inline bool take_period_step(uint32_t now, uint32_t& tick, uint32_t period) {
  if (int32_t(now - tick) < int32_t(period)) return false;
  tick = now;
  return true;
}

inline bool take_rhythm_step(uint32_t now, uint32_t& tick, uint32_t period) {
  if (now - tick < period) return false;
  if (now - tick >= 2 * period)
    tick = now;
  else
    tick += period;
  return true;
}

}  // namespace tavrin
