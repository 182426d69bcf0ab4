// server/world/personal_animation.h: the personal animation an avatar
// plays alone or with a partner who agrees, and the timers that end it.
//
// Threads: the channel-6 thread; the calls take the session lock around
// the records themselves and send with it released.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tavrin {

// Ends the slot's personal animation: askers waiting for this slot lose
// their stop menu, the animation stops for everyone (quiet: the slot's
// own animation is left, its partner's stops; used when the session
// leaves), a pending question is withdrawn, and the record (and a
// partner's) is zeroed.
void stop_personal_animation(uint32_t slot, bool quiet);

// The appearance step's timers: stops every personal animation whose
// deadline has come, then recomputes the timer summary.
void expire_personal_timers(uint32_t now = tick_count_ms());

}  // namespace tavrin
