// server/services/blockings.h: removing an avatar's blockings, and the record
// of the ones it escaped from ("cheat-outs") kept per domain.
//
// A BLOCKING row holds an avatar at an object (avatar 16, object id u32 at
// 16, stamp i64 at 20, flags u32 at 28). A CHEATOUT row (46 bytes) notes
// that an avatar left a blocking on a domain's object: domain id, a UTC
// time stamp unique per domain, object id, the local date as 14 digits
// and the avatar. Inside the caller's transaction (channel 2); database
// failures other than "no record" end the process.
#pragma once
#include <cstdint>

namespace tavrin {

// Deletes every blocking of the avatar; with record_cheatouts, notes a
// cheat-out for each one whose object still exists. The avatar's sessions
// get their blockings again when any was deleted.
void delete_avatar_blockings(const uint8_t signature[16], bool record_cheatouts);

// For an object (its row's first two bytes are its area) on an owned area:
// a CHEATOUT row stamped now (the stamp plus 1 while it is taken).
void record_cheatout(const uint8_t signature[16], const uint8_t* object_row, uint32_t object_id);

// Deletes the one blocking, when present, and refreshes the avatar's
// blockings.
void cancel_blocking(const uint8_t signature[16], uint32_t object_id);

}  // namespace tavrin
