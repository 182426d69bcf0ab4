// server/world/script_animations.h: the animations that scripts make an
// avatar play, appended to its played list (at most 30 at a time).
//
// Threads: the channel-6 thread; read_animation_info runs its own
// transaction, so the caller holds neither a transaction nor the session
// lock.
#pragma once
#include <cstdint>

namespace tavrin {

// Drops the entries that ended, then appends {signature, its loop flag,
// now + its duration, source}; false (and nothing changes) when 30
// entries are still in use. Nothing is sent: the caller announces the start.
bool append_played_animation(uint32_t slot, const uint8_t signature[16], uint32_t source,
                             uint32_t now);

}  // namespace tavrin
