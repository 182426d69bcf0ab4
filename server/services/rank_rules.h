// server/services/rank_rules.h: the small rules of domain ranks, rent and levels
// that the channel-2 handlers share.
//
// Ranks are signed bytes: -1 means "not a member", 6 is the owner. An order
// value breaks ties between equal ranks (the smaller one wins).
// Pure functions; any thread may call them.
#pragma once
#include <cstdint>

namespace tavrin {

// Whether an actor of that rank and order may change a target member.
bool rank_allows_change(int8_t actor_rank, uint32_t actor_order, int8_t target_rank,
                        uint32_t target_order);
// rank_allows_change, or the actor removes itself with a rank of 0..5.
bool rank_allows_removal(int8_t actor_rank, uint32_t actor_order, const uint8_t actor[16],
                         int8_t target_rank, uint32_t target_order, const uint8_t target[16]);

// How far ahead rent may be paid, in five-minute units: 100 days, doubled
// for accounts with 2^15 - 1 activity passes, doubled again from 2^16 - 1.
uint32_t rent_horizon(uint32_t activity_passes);

// 240 - 10 x level, unsigned.
uint32_t limit_from_level(uint32_t level);

// Whether the 8-byte id is one of the first `count` ids of the list.
bool id_in_list(const uint8_t id[8], uint32_t count, const uint8_t* list);

}  // namespace tavrin
