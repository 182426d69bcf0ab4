// script/machine/move_service.h: the queue of an object's scripted moves.
// A submitted job is checked against the state the object will be in when
// its queued moves are done, stored as a kind-8 container and queued as
// OBJECT_MOVE rows behind them:
//
//   kind 0  at the earliest due time: the world attaches the job to the
//           object, and the clients start playing it at `start`
//   kind 1  300 ms before the path enters another area: the world steps
//           the object into that area (a repeating step comes back)
//   kind 2  endless (due at the largest time) for a repeating move, else
//           10 s before its end: the object's final placement
//   kind 3  5 s after the end of a finite move: the end marker
//
// A move after a finite one starts when it ends; after an endless one, at
// the next whole period of its first job that leaves room for the
// sending delay, and the endless move is cut there.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script/machine/move_job_checks.h"

namespace tavrin::script {

constexpr uint32_t pending_move_limit = 128;

// The object's state from its OBJECT4 record and mesh parts; false when
// the object is gone.
bool load_move_state(uint32_t object_id, move_state& state);

// Checks, stores and queues the job of the script (object id, item
// number); the job's header gets its start and stop times. 0, -99 (bad job
// or too many pending moves) or -1 (an area refused), the line in `error`.
// `check_rights`: whether the owner's rights on entered areas count.
int32_t submit_move_job(uint64_t script, std::vector<uint8_t>& job, bool check_rights,
                        std::string& error);

// Deletes every move row of the object in due order, applying each (at
// the present time) when it is a final placement or `apply_all` is set.
void remove_object_moves(bool apply_all, uint32_t object_id);

// The object's latest move row (the one due last); false when it has none.
bool read_current_move(uint32_t object_id, uint8_t row[object_move_row_size]);

// Seconds left of the object's moves: 0 without moves, 86400 while the
// end is not yet known (a repeating or still starting move).
float remaining_move_seconds(uint32_t object_id);

// Moves queued for the object: 0 without rows, else the latest row's
// queue counter + 1.
uint32_t queued_move_count(uint32_t object_id);

// Writes bytes changed on the object into the move state of each of its
// move rows (at `offset` of the state), so its moves end with the change.
void merge_into_move_states(uint32_t object_id, uint32_t offset, const uint8_t* bytes,
                            uint32_t size);
// The offset in the move state of bytes at `part_offset` of mesh part
// `mesh_nr` (1..32); -1 for bytes that the state does not hold.
int32_t move_state_offset_of_part(uint32_t mesh_nr, uint32_t part_offset);

// Whether the object's current move animates property `property` of the
// object (mask entry 0) or of mesh `mesh_nr` (1..32).
bool is_object_property_animated(uint32_t object_id, uint32_t property);
bool is_mesh_property_animated(uint32_t object_id, uint32_t mesh_nr, uint32_t property);

}  // namespace tavrin::script
