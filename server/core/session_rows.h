// server/core/session_rows.h: the table rows that belong to an avatar or a
// session for as long as it is in the world: mesh locks, presence watches
// of scripts, blockings; and the world colours sent at login.
//
// Inside the caller's database transaction (channel-2 thread, or the
// channel-6 world handlers); database failures end the process.
#pragma once
#include <cstdint>

namespace tavrin {

// Deletes every LOCKED_MESHES row of the session.
void release_session_mesh_locks(uint32_t session);

// Tells each script that watches the avatar (OLG2 rows) the presence flag
// and stores it in the row.
void set_avatar_presence_for_scripts(const uint8_t signature[16], uint32_t flag);

// EVENT_TYPE_BLOCKINGS with the avatar's first 8 blockings, oldest first, on
// channel 2; with only_if_flagged nothing is sent when none has a flag.
void send_blockings(uint32_t session, bool only_if_flagged);

// Whether a blocking of the session's avatar has flag 1 or 0x20.
bool avatar_has_blocking_flags(uint32_t session);

// EVENT_TYPE_GET_TAVRIN_COLORS on channel 6.
void send_tavrin_colors(uint32_t session);

}  // namespace tavrin
