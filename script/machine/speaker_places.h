// script/machine/speaker_places.h: where a script's object stands when it
// speaks or looks for avatars around it: a placed object's own place, and
// for a worn object its wearer's.
//
// Places are x, y, z in 24.8 world coordinates (area or level byte on top,
// then millimetres and 1/256 mm).
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_object4.h"

namespace tavrin::script {

// A placed object's place from its row.
void object_row_place(const uint8_t record[object_row_size], uint32_t out[3]);
// The place of a placed object; false when it has no row.
bool object_world_place(uint32_t object_id, uint32_t out[3]);
// The place of the session's avatar (its seat resolved), and its heading
// (65536 a full turn) when asked.
void avatar_place(uint32_t session, uint32_t out[3], int16_t* heading = nullptr);

}  // namespace tavrin::script
