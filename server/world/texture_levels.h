// server/world/texture_levels.h: the lower levels of detail of an uploaded
// picture, derived by the server itself and resumed after a stop.
//
// A picture is uploaded at its own level L (a smaller side of at most 2^L
// pixels). The server makes levels L-1 .. 0 from it, each from the one
// before (the picture is reduced in place), and stores each level in a
// transaction of its own, so other channel threads run between levels.
// While a derivation is unfinished the PARAMETER row of kind 5 names it
// {pending 1, L, signature}; the row is set in the transaction that stores
// the upload and cleared when the derivation ends, so a derivation cut
// short by a stop is run again at the next start. Levels already stored
// are kept and not written twice.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t parameter_kind_texture_levels = 5;

// Marks the derivation of (signature, top level) as pending. Runs inside the
// caller's transaction, the one that stores the uploaded picture; after its
// commit the caller runs derive_texture_levels.
void set_pending_texture_levels(const uint8_t signature[16], uint8_t top_level);

// Derives and stores levels top_level-1 .. 0 of the stored picture
// (kind 1, signature, top_level), then clears the pending row. Runs outside
// any transaction: it begins one per step. A stored picture that cannot be
// decoded (or a level that cannot be encoded) ends the derivation with a
// trace line; the levels stored so far stay and the pending row is cleared.
void derive_texture_levels(const uint8_t signature[16], uint8_t top_level);

// Server start, before the channel threads: creates the zeroed kind-5 row
// when missing and finishes the derivation it names as pending.
void resume_texture_levels();

#ifdef TAVRIN_TEST_HOOKS
// Tests: called after each derived level's transaction has committed.
void set_texture_level_probe(void (*probe)(uint8_t level));
#endif

}  // namespace tavrin
