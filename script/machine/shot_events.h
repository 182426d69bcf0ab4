// script/machine/shot_events.h: REQUEST_TYPE_SHOT: the shooter's worn
// scripts get SHOT, the target avatar's worn scripts DAMAGE.
//
// Threads: the channel-6 thread; opens its own transaction.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr int32_t script_event_shot = 24;
constexpr int32_t script_event_damage = 25;

// The dispatch handler (7-byte job): 0, or -1 for a sender whose session
// is not valid.
int32_t treat_request_shot(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
