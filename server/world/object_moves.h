// server/world/object_moves.h: the moves that scripts schedule for objects
// (OBJECT_MOVE rows) and the particle emissions that end on time (PARTICLE
// rows), both executed by the world tick when due; the step of an object
// into another area and the whole-object burst to one session.
//
// Each table has a next-due cache: the earliest pending due time held in
// memory (the largest value once the table is found empty), so that the
// tick reads the table only when something is due. Whoever inserts a row
// lowers the cache to the row's due time. Both caches start at 0, so the
// first tick reads both tables.
//
// Everything runs on the world thread inside the caller's transaction (the
// tick's); the tick holds a job batch open, so listeners receive the events
// after the commit. A database failure ends the process.
#pragma once
#include <cstdint>

#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/seat_positions.h"

namespace tavrin {

// Tick steps: execute the due rows in due order, each deleted after it ran.
// A repeating step that is reinserted by this pass waits for the next tick.
void run_due_object_moves();
void run_due_particle_stops();

// The caches: a row due at `due` was inserted.
void lower_next_object_move_due(int64_t due);
void lower_next_particle_stop_due(int64_t due);

// Executes one OBJECT_MOVE row at `now` (FILETIME).
void treat_move(int64_t now, const uint8_t row[object_move_row_size]);

// Moves the object `id` into the area of `position`: nothing when it is
// gone, already there, refused by the area's domain (the owner is not a
// member of the domain renting or owning the land) or by the weight ceiling.
// Otherwise the object gets a number there, the position's offsets, fresh
// stamps and a rewrite, a tombstone stays at its old place, and the
// listeners of both areas learn of it.
void move_object_to_area(const absolute_object_position& position, uint32_t id);

// Whether the object's owner may bring it into `area`: always into an area
// without domain that is not marked, else only as a member of its domain.
bool owner_may_enter_area(uint16_t area, const uint8_t record[object_row_size]);

// The listeners of an object that went from the place of `old_record` to
// that of `record`: every session listening to the new area gets the
// object's burst since `since`, those that also listened to the old area
// first get the one-object DELETE_OBJECTS of the old place, which is all
// that the sessions listening only to the old area get.
void tell_listeners_of_area_change(time_stamp since, const uint8_t old_record[object_row_size],
                                   const uint8_t record[object_row_size]);

// The burst of one object (components changed after `since`) to one session.
void move_object_placement(time_stamp since, const uint8_t record[object_row_size],
                           uint32_t session, uint8_t channel);

// Ends the particle emission of mesh part `mesh_nr` of an object or of an
// attachment (id with bit 31 set).
void stop_particles(uint32_t id, int32_t mesh_nr);

#ifdef TAVRIN_TEST_HOOKS
// Tests: how often the tick searched either table for its first row.
uint32_t timed_table_reads();
#endif

}  // namespace tavrin
