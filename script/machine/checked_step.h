// script/machine/checked_step.h: one instruction carried out by the checked
// handlers, the reference behaviour of every opcode.
//
// The interpreter loop runs its fast paths only when every check of the
// instruction is known to pass; anything else it hands to run_checked_step,
// which carries out the instruction at m.pc with every check and ends the
// run (registers saved, error text written) when the instruction does.
#pragma once
#include <cstdint>

#include "script/machine/machine.h"

namespace tavrin::script {

// keep_going, or the run's result after its registers were saved.
int32_t run_checked_step(machine& m);

// Writes pc and the three stack heights into the saved registers.
void save_registers(machine& m);

}  // namespace tavrin::script
