// server/world/object_destruction.h: deleting an object and everything it
// holds, leaving a tombstone of page 0 in its place.
//
// An object holds references on containers (the meshes, particles and
// textures of its parts, its move and sound, the animations of its
// animation row), its items with their scripts, rows of the script tables,
// scheduled moves, the avatars seated on it, a chess game, and its place
// in the area quota and the loaded-area index. Deleting it releases all of
// them; the tombstone keeps its place (x, y, nr) and id.
//
// Runs on the world thread inside the caller's transaction; a database
// failure other than "no record" ends the process.
#pragma once

#include <cstdint>

#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

// Script event queued for the parent of a deleted object.
constexpr uint32_t script_event_child_died = 14;
constexpr uint32_t child_died_data_size = 20;

// Deletes the object whose page 0 is `record` and tells the listeners of
// its area. With `with_batch` a job batch is begun on channel 6, which the
// caller ends after its commit.
void delete_object(const uint8_t record[object_row_size], bool with_batch);

// Everything of the deletion but the quota and the listeners' event:
// page 0 becomes a tombstone stamped `stamp`. `record` must be page 0 (a
// program error otherwise).
void destroy_object_contents(time_stamp stamp, const uint8_t record[object_row_size]);

// Every valid session seated on the object gets up (unsit_session).
void unsit_avatars_on_object(uint32_t id);

// CHILD_DIED for the scripts of the parent (nothing when parent_id is 0).
void notify_parent_of_child_death(uint32_t id, uint32_t parent_id);

// Deletes the object's LISTENERS2 rows.
void delete_object_listeners(uint32_t id);

// Takes the object's chess game out of the list of games.
void release_object_chess_game(uint32_t id);

}  // namespace tavrin
