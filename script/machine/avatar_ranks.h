// script/machine/avatar_ranks.h: domain membership as scripts see it:
// whether an avatar is a member of a domain, and a script owner's change of
// an avatar's rank in the domain where the script's object stands.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

namespace tavrin::script {

constexpr int8_t lowest_script_rank = -1;
constexpr int8_t highest_script_rank = 6;
// A granter needs this rank to give a negative rank.
constexpr int8_t negative_rank_granter = 3;

// True when the avatar has a member row in the domain, whatever its rank
// and expiry; false for domain 0.
bool has_rank_in_domain(const uint8_t avatar[16], uint32_t domain_id);

// The granter (the owner of the placed object) changes the target's rank in
// the domain renting the object's area, when the rank rules allow it; a
// target without a member row gets one of rank 0 first. An online target is
// sent its role entry. Every refusal is silent.
void change_avatar_rank(uint32_t object_id, const uint8_t target[16], int8_t rank);

}  // namespace tavrin::script
