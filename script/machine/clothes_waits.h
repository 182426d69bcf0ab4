// script/machine/clothes_waits.h: scripts that wait until an avatar's
// clothes (skins and animation overrides) are all in place.
//
// A wearing built-in whose avatar still waits for its worn items writes a
// PAUSEdt row (the script, the avatar's session id) and ends the run with
// E_WAITING_FOR_CLOTHES; the run is suspended and its scheduler priority
// raised by scheduler_clothes_mark, which keeps it from running. When the
// world has all of the avatar's clothes it calls release_clothes_waits:
// each waiting script's priority goes back down and its row goes, so the
// suspended run repeats the wearing call on a later pass.
//
// Threads: the world handler's thread, outside any transaction (it opens
// its own); takes the session lock itself.
#pragma once
#include <cstdint>

namespace tavrin {

void release_clothes_waits(uint32_t session);

}  // namespace tavrin
