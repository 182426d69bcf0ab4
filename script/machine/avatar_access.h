// script/machine/avatar_access.h: the routines the built-ins share to find
// avatars and to decide whether a script may act on one: the session that
// carries an avatar's key, the sessions within a range of a position, the
// rule that lets a script act on an avatar, the script owner's rank where
// its object stands, and the widening of 8-bit names for scripts.
//
// Threads: the channel-6 thread inside the run's transaction; the session
// scans take the session lock themselves.
#pragma once
#include <cstdint>
#include <vector>

#include "script/machine/run_pcode.h"

namespace tavrin::script {

// The slack added to relay distances: the relay's own margin, and the
// allowance for an object that moves or carries its position on an avatar.
constexpr float relay_margin_metres = 114.0f;

// The slot of the valid session whose user is `key`, or -1.
int32_t find_session_of_avatar(const uint8_t key[16]);

// The slots of the sessions in the relay (state 1) whose relay distance to
// `position` (x, y, z as 24.8 world coordinates), less the relay's margin
// and `allowance`, is at most range x 0.01 metres; at most `max` of them,
// in slot order.
std::vector<uint32_t> sessions_within(const uint32_t position[3], float allowance, uint32_t range, uint32_t max);

// sessions_within for an object at `position`: the allowance is the
// relay's margin when the object (not 0) has queued moves, or when an
// avatar sits on it or drives it; that avatar's place is then taken.
std::vector<uint32_t> sessions_in_range(const uint32_t position[3], uint32_t object_id, uint32_t range, uint32_t max);

// The wrapped distance in areas between two areas (x in the low byte): the
// larger of the x and y differences, each taken the short way round 256.
uint32_t area_distance(uint16_t a, uint16_t b);

// True when the avatar is online and is the avatar of the current event,
// or the script's owner, or when the owner has rank 3 or more in the
// domain of the avatar's area and the script's object stands within 4
// areas of the avatar or in the same domain.
bool may_act_on_avatar(const event_context& script, const uint8_t key[16]);

// The script's owner, the domain of its object's area and the owner's rank
// in it: false when the script's object is gone.
struct owner_rank {
  uint8_t owner[16] = {};
  uint32_t domain_id = 0;
  int8_t rank = 0;
};
bool script_owner_rank_here(const event_context& script, owner_rank& out);

// Widens `length` bytes to UTF-16 units; false (nothing written) when the
// lengths differ.
bool widen_text(char16_t* out, uint32_t out_length, const uint8_t* in, uint32_t in_length);

}  // namespace tavrin::script
