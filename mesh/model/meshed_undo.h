// mesh/model/meshed_undo.h: the 64-slot undo stack of the editable model.
//
//   live model --meshed_undo_push--> slot depth (depth + 1)
//   slot depth-1 --meshed_undo-------> live model; the live model becomes
//                                      the redo snapshot at depth + 1
//   redo snapshot --meshed_redo------> live model
//
// An operation is the span from its first change (meshed_begin_change takes
// one snapshot) to meshed_end_operation, which drops the snapshot again when
// nothing changed. Every change drops the redo snapshots. When the process
// runs short of memory a push first gives up the oldest snapshot: at most 8
// are kept below 1 GiB of committable memory and 4 below 512 MiB.
//
// Snapshots share lists and textures with their neighbours by reference
// counted handle (mesh/model/meshed_image.h), so dropping a snapshot frees
// exactly what no other image holds.
#pragma once
#include <cstdint>

#include "mesh/model/meshed_model.h"

namespace tavrin {

inline constexpr uint64_t meshed_undo_low_memory = 1073741824;        // 1 GiB: keep 8
inline constexpr uint64_t meshed_undo_very_low_memory = 536870912;    // 512 MiB: keep 4
inline constexpr int32_t meshed_undo_low_memory_depth = 8;
inline constexpr int32_t meshed_undo_very_low_memory_depth = 4;

// A broken stack invariant is a program error.
void meshed_undo_check(const meshed_undo_stack& s);

void meshed_begin_change(meshed_model& m);
void meshed_end_operation(meshed_model& m);
void meshed_undo_push(meshed_model& m);
void meshed_undo(meshed_model& m);
bool meshed_can_undo(const meshed_model& m);
void meshed_redo(meshed_model& m);
bool meshed_can_redo(const meshed_model& m);
void meshed_push_checkpoint(meshed_model& m);
// keep false: back to the checkpoint; keep true: forget it, keep the changes.
void meshed_pop_checkpoint(meshed_model& m, bool keep);
// A trial: a checkpoint that a failure reverts to and a success merges.
void meshed_begin_trial(meshed_model& m);
void meshed_end_trial(meshed_model& m, bool success);
void meshed_undo_drop_redo(meshed_model& m);
void meshed_undo_release_all(meshed_model& m);
void meshed_undo_clear(meshed_model& m);
// The slot that may share lists with the live model, or -1.
int32_t meshed_undo_sharing_snapshot(const meshed_model& m);

}  // namespace tavrin
