/*
 * Holds the sky's replaceable clock; each of its two functions falls back to the platform's
 * separately when unset.
 */
#include "scene/view/sky_clock.h"

namespace tavrin {

namespace {
sky_clock current;
}

void set_sky_clock(const sky_clock& clock) { current = clock; }
calendar_time sky_utc_now() { return current.utc_now ? current.utc_now() : utc_time(); }
uint32_t sky_tick_ms() { return current.tick_ms ? current.tick_ms() : tick_count_ms(); }

}  // namespace tavrin
