// server/world/script_animations.h: the animations that scripts make an
// avatar play, appended to its played list (at most 30 at a time).
//
// Threads: the channel-6 thread. The calls take the session lock
// themselves; read_animation_info runs its own transaction, so the caller
// of the form without info holds neither a transaction nor the session
// lock.
#pragma once
#include <cstdint>

#include "server/world/animation_slots.h"

namespace tavrin {

// Drops the entries that ended, then appends {signature, its loop flag,
// now + its duration, source}; false (and nothing changes) when 30
// entries are still in use. Nothing is sent: the caller announces the start.
bool append_played_animation(uint32_t slot, const uint8_t signature[16], uint32_t source,
                             uint32_t now);
// The same with the animation's header already read.
bool append_played_animation(uint32_t slot, const uint8_t signature[16],
                             const animation_info& info, uint32_t source, uint32_t now);

// Drops the entries that ended, then removes the first entry of that
// signature and source; false when there is none. Nothing is sent.
bool remove_played_animation(uint32_t slot, const uint8_t signature[16], uint32_t source,
                             uint32_t now);

// Drops the entries that ended; whether an entry of that signature is left,
// whatever its source.
bool plays_animation(uint32_t slot, const uint8_t signature[16], uint32_t now);

}  // namespace tavrin
