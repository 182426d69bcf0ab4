// server/world/appearance_step.h: the appearance work of each channel-6
// tick, after the tick's transaction:
//   - once a day, every container that a logged-in avatar wears or plays
//     is marked as used, so that it is not released while worn;
//   - the personal animations whose time is up end;
//   - each session that started to see an avatar (the appearance queue,
//     server/world/appearance_queue.h) receives the avatar's whole
//     appearance on channel 2: STOP_ALL_ANIMATIONS first (stale animations
//     from an earlier sight are cleared), the played animations, the skins
//     (unless the avatar's ban flags hide them), the shape, the overrides
//     set, the personal animation, the worn objects (unless the avatar is
//     hidden) and the webcam state (unless the receiver may view no webcam).
//
// Threads: the channel-6 thread, holding neither a transaction nor the
// session lock.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tavrin {

void appearance_step(uint32_t now = tick_count_ms());

// The whole appearance of subject, sent to receiver (channel 2).
void send_whole_appearance(uint32_t subject, uint32_t receiver, uint32_t now);

#ifdef TAVRIN_TEST_HOOKS
// Tests: the daily touch counts from this tick.
void set_appearance_touch_time(uint32_t tick);
#endif

}  // namespace tavrin
