// script/machine/avatar_lookup.h: finding an account by an avatar name a
// user typed, possibly inexactly, and the text helpers it and the
// inter-server built-ins share: the folding of accents and case, the edit
// distance between two texts, and the narrowing of texts to 8 bits.
//
// Threads: the text helpers anywhere; find_avatar_key on the channel-6
// thread inside the run's transaction.
#pragma once
#include <cstdint>
#include <span>

namespace tavrin::script {

// The longest name find_avatar_key compares; a longer one is farther than
// its own length from every account name (at most 34 units), so it finds
// nothing.
constexpr uint32_t avatar_key_name_limit = 68;
// Units of the buffer the folded name is kept in.
constexpr uint32_t folded_name_units = 1024;

// In place: accented letters of the folding table lose their accent, then
// a..z become A..Z; every other unit stays.
void fold_name(char16_t* text, uint32_t count);

// The number of insertions, deletions and substitutions (each at its cost)
// that turn a into b; each text counts up to its first zero unit within its
// count. Once every path costs more than `bound` the answer is bound + 1
// (the plain distance when it is at most the bound).
uint32_t edit_distance(const char16_t* a, uint32_t a_count, const char16_t* b, uint32_t b_count,
                       uint32_t insert_cost, uint32_t delete_cost, uint32_t substitute_cost,
                       uint32_t bound = UINT32_MAX);

// Zero-fills `out`, then copies the units up to the first zero (at most
// out.size()), each unit above 255 becoming '?'.
void narrow_text(std::span<uint8_t> out, const char16_t* text, uint32_t count);

// The signature of the account whose name is nearest to `name` (the sum of
// the plain and the folded edit distances, at most the name's length; on
// equal scores the older last login), walked from the latest login; zero
// when the name is empty or no account is near enough. `visited` counts the
// accounts read.
void find_avatar_key(const char16_t* name, uint32_t count, uint8_t out[16], uint32_t& visited);

}  // namespace tavrin::script
