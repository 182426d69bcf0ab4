// script/machine/suspended_runs.h: a run that used up its time slice (or
// waits for an avatar's worn items), kept in the database until a later
// pass continues it, and the global memory a run leaves.
//
// A script's data are kind-6 containers under script_data_signature parts:
//   1 global memory      the instance's globals
//   2 suspended state    the compiled part of the state block (the image's
//                        state size: registers, locals, value and return
//                        stacks), then the 2468 bytes of the event area
//   3 suspended params   the image's parameter block size (its locals and
//                        the address stack)
//   4 open move job      the move job between begin_move and end_move
// A part-2 container of exactly state_scratch_size bytes is read as the
// whole state block (the form of older databases; it is the same form when
// the state size is 1 MiB), and a part-3 container of params_scratch_size
// bytes as the whole parameter block.
//
// Stored parts hold one reference each while the row names them; resuming
// drops the references and clears the row's signatures (and move_saved).
//
// Threads: the channel-6 thread inside the tick's transaction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script/machine/run_pcode.h"
#include "script/machine/script_tables.h"

namespace tavrin {

// The longest saved move job read back: the job limit plus one step.
constexpr uint32_t move_job_limit = 4194304;
constexpr uint32_t move_step_limit = 65536;
constexpr uint32_t saved_move_job_limit = move_job_limit + move_step_limit;

// The bytes of a suspended state and parameter block in the stored form.
std::vector<uint8_t> compact_state_bytes(const running_script& instance);
std::vector<uint8_t> compact_params_bytes(const running_script& instance);

// Stores the instance's global memory under part 1 (the row's signature
// set when it was zero). The caller writes the row back.
void store_global_memory(uint8_t* item_row, const running_script& instance);

// Stores parts 2 and 3 and, when open, the move job as part 4 (move_saved
// set). The caller writes the row back.
void store_suspended_run(uint8_t* item_row, const running_script& instance,
                         const script::open_move_job& move);

// Loads a suspended run into the instance's blocks (instance may be null:
// the containers are only released) and the move job into `move`. The
// row's containers are released and its signatures cleared in every case;
// "" when loaded, else what was wrong with the stored data. The caller
// writes the row back.
std::string resume_suspended_state(uint8_t* item_row, const running_script* instance,
                                   script::open_move_job& move);

}  // namespace tavrin
