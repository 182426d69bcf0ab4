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

// The same walk spread over several calls: each reads at most `row_budget`
// accounts and keeps where it stands in a 44-byte scan record (all zeros
// before the first call):
constexpr uint32_t scan_under_way = 0;        // u32, 1 while a walk is under way
constexpr uint32_t scan_day = 4;              // u32, index place of the last account read:
constexpr uint32_t scan_signature = 8;        //   its last-login day and signature
constexpr uint32_t scan_best_score = 24;      // u32, the best score so far
constexpr uint32_t scan_best_signature = 28;  // 16 bytes, its account (zeros: none yet)
constexpr uint32_t avatar_key_scan_size = 44;
// True when the walk has ended: `out` holds the answer and the record is
// zeroed again. False when the budget ran out first: call again with the
// same name and record. The answer is the one-call walk's over the accounts
// as each part reads them: an account that logs in during the walk moves to
// the start of the index, which the walk has passed, and is read by the
// next walk; a best account deleted between parts starts the walk again, so
// no deleted account is answered.
//
// avatar_key reads at most avatar_key_rows_per_run accounts in one run (one
// run stays within about 10 ms); its body answers avatar_key_walk_unfinished
// when the walk goes on in the next run, which makes the call again.
constexpr uint32_t avatar_key_rows_per_run = 256;
constexpr int32_t avatar_key_walk_unfinished = 1;
bool find_avatar_key_part(const char16_t* name, uint32_t count, uint8_t scan[avatar_key_scan_size],
                          uint32_t row_budget, uint8_t out[16], uint32_t& visited);

}  // namespace tavrin::script
