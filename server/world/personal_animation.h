// server/world/personal_animation.h: the personal animation an avatar
// plays alone or with a partner who agrees, and the timers that end it.
//
// States of a slot's personal record (avatar_appearance.h):
//
//   0 none --start, no consent needed--> 1 alone (animation_a)
//   0 none --start, consent needed--> 2 asking (partner gets the question)
//   2 asking --the partner's consent--> 3 together (a here, b on the partner)
//   any --consent given to a state-2 asker--> 4 partner (plays the asker's b)
//   any --stop (new start, timer, teleport, leaving, the partner's stop)--> 0
//
// A question not answered within 60 s is withdrawn by the timer. Records in
// state 3 and 4 name each other (partner & 0x3ff is the other's slot); a
// stop zeroes both.
//
// The timer summary (personal_timer_armed, personal_next_deadline) tells
// the appearance step whether a deadline may have come: the earliest
// deadline of the valid sessions below the transport's session bound, a
// passed one counting as now.
//
// Threads: the channel-6 thread. The calls take the session lock around
// the records and the summary themselves and send with it released;
// read_animation_info runs its own transaction, so callers hold neither the
// session lock nor a transaction.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tavrin {

// Unanswered questions are withdrawn after this long; timers of played
// animations run this long past the animation's end.
constexpr uint32_t personal_question_ms = 60000;
constexpr uint32_t personal_end_margin_ms = 3000;

// Starts the slot's personal animation after stopping the one it had. A
// null animation_a only stops. Without consent the slot plays a at once;
// with consent the slot's partner (partner & 0x3ff, whatever it holds) is
// asked (EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION on channel 6 with
// b) and the nearby sessions load a and b without playing them.
void start_personal_animation(uint32_t slot, const uint8_t animation_a[16], bool needs_consent,
                              const uint8_t animation_b[16], uint16_t partner, uint32_t now);

// Ends the slot's personal animation: askers waiting for this slot lose
// their stop menu, the animation stops for everyone (quiet: the slot's
// own animation is left, its partner's stops; used when the session
// leaves), a pending question is withdrawn, and the record (and a
// partner's) is zeroed.
void stop_personal_animation(uint32_t slot, bool quiet);

// Session `granter` agrees to play with the asker named by asker_id: only
// when that asker is still asking granter (state 2, partner & 0x3ff =
// granter) the asker plays its a (state 3, timer armed) and granter plays
// the asker's b (state 4). Anything else is ignored; false then.
bool grant_personal_animation(uint32_t granter, uint16_t asker_id, uint32_t now);

// Sets the slot's timer from the lengths of its animation_a and
// animation_b: none when both loop, else the end of the one that does not
// loop (the longer when neither does) plus 3 s. Then the summary.
void arm_personal_timer(uint32_t slot, uint32_t now);

// The appearance step's timers: stops every personal animation whose
// deadline has come, then recomputes the timer summary.
void expire_personal_timers(uint32_t now = tick_count_ms());

// The timer summary as last computed.
bool personal_timer_armed();
uint32_t personal_next_deadline();

}  // namespace tavrin
