// server/voice/voice_neighbours.h: who is near enough to hear whom.
//
//   get_voice_distance    the move relay's distance between two avatars
//                         without resolving seats: on one carrier the
//                         distance of their seats, else of their places with
//                         114 m of allowance for each one seated on a
//                         carrier whose seats are never resolved
//   find_voice_neighbours the sessions in the session's neighbour set, in
//                         its order up to the coarse distance trunc(radius)
//                         + 1000, whose voice distance (distance minus
//                         allowance, from 0) is within the radius; a session
//                         with administrator token 1 whose view position is
//                         within 114 m + radius of the session's place counts
//                         at distance 0; at most `max` of them
//   hears_around_view     whether a session with administrator token 1 hears
//                         a speaker within 114 m of its view position
//
// Threads: the channel-0 thread; each call takes the session lock for what
// it copies from the relay records and releases it before the next.
#pragma once
#include <cstdint>
#include <vector>

#include "server/world/relay_queries.h"

namespace tavrin {

struct voice_neighbour {
  uint32_t session = 0;
  float distance = 0;
};

relay_distance get_voice_distance(uint32_t a, uint32_t b);
// A measured distance minus its allowance, 0 when negative.
float voice_reach_of(const relay_distance& d);
// The same for the two sessions as they stand now.
float voice_distance_between(uint32_t a, uint32_t b);
std::vector<voice_neighbour> find_voice_neighbours(uint32_t session, float radius, uint32_t max);
bool hears_around_view(uint32_t listener, uint32_t speaker);

// Administrator token entries of a session (its administrator flags).
constexpr uint32_t admin_token_hears_view = 1;
constexpr uint32_t admin_token_voice_ignored = 3;
bool has_admin_token(uint32_t session, uint32_t entry);

}  // namespace tavrin
