// script/machine/move_builtins.h: the built-ins that build, submit and
// stop move jobs (begin_move, move_job, job_duration, end_move, end_move2,
// stop_move, nb_queued_moves, rest_move_duration), and what the bodies
// that change the script's object share with them: the open job's checks
// and steps, and stopping a running move that animates the property a
// body is about to change.
//
// The open job lives in the current event's context; a suspended run keeps
// it (suspended_runs.h) and a run that ends with it open fails.
//
// Threads: the channel-6 thread inside the run.
#pragma once
#include <cstdint>

#include "script/machine/builtin_contract.h"

namespace tavrin::script {

void add_move_builtins(builtin_table& table);

// -1 after "missing move_job()" (the job holds only its header) or "move
// job is too large"; else 0.
int32_t check_move_job_size(builtin_call& call);
// Appends one step: the code and its payload.
void append_move_step(builtin_call& call, uint32_t code, const uint8_t* payload, uint32_t size);

// Runs stop_move when no job is open and the object's current move
// animates that property (of mesh 1..32, or of the object itself);
// -1 when stopping failed.
int32_t stop_move_if_mesh_animated(builtin_call& call, uint32_t property, int32_t mesh_nr);
int32_t stop_move_if_object_animated(builtin_call& call, uint32_t property);

// stop_move's body: the object settles where its moves have brought it.
int32_t stop_object_moves(builtin_call& call);

}  // namespace tavrin::script
