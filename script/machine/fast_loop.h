// script/machine/fast_loop.h: the interpreter loop with its registers in
// locals, dispatching by computed goto (GCC and Clang).
//
// The loop carries out the common instructions itself when one bounds test
// shows that none of their checks can fail, and hands every other
// instruction to run_checked_step; results, error texts, saved registers
// and time-slice points are those of the checked handlers alone.
#pragma once
#include "script/machine/fused_code.h"
#include "script/machine/machine.h"

namespace tavrin::script {

// Runs from m.pc (m.last set) until the run ends; the registers are saved.
// With the image's decoded sequences (null: none), each is carried out
// whole where it starts.
runtime_error_code run_fast_loop(machine& m, const fused_code* fused = nullptr);

}  // namespace tavrin::script
