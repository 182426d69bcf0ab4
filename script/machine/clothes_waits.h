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
// Threads: release_clothes_waits on the world handler's thread, outside
// any transaction (it opens its own); wait_for_clothes on the channel-6
// thread inside the run's transaction. Both take the session lock
// themselves.
#pragma once
#include <cstdint>

namespace tavrin {

namespace script {
struct event_context;
}

void release_clothes_waits(uint32_t session);

// The wait before a wearing built-in (the machine's clothes-wait entry):
// false when the avatar is offline or its clothes are in place; otherwise
// the avatar's record is marked as waited for, the script's PAUSEdt row is
// written and the answer is true.
bool wait_for_clothes(const script::event_context& script, const uint8_t avatar[16]);

}  // namespace tavrin
