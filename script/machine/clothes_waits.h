// script/machine/clothes_waits.h: scripts that wait until an avatar's
// clothes (skins and animation overrides) are all in place.
//
// No script can wait yet, as scripts do not run: releasing the waits only
// marks the clothes ready and clears the waiting flag of the avatar's
// appearance record.
//
// Threads: the channel-6 thread; takes the session lock itself.
#pragma once
#include <cstdint>

namespace tavrin {

void release_clothes_waits(uint32_t session);

}  // namespace tavrin
