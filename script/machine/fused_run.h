// script/machine/fused_run.h: carrying out the decoded sequences of a code
// image (fused_code.h) for the interpreter loop.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/fused_code.h"
#include "script/machine/machine.h"

namespace tavrin::script {

// The loop's registers, handed over and back.
struct fused_registers {
  size_t pc, value_height, address_height;
  uint64_t slice_used;
  size_t last;
  uint64_t slice_limit;
};

enum class fused_outcome { went_on, slice_used_up };

// Runs the sequence at r.pc and those that follow it at once, as long as
// each one's start tests pass. Returns with r.pc at an instruction for the
// loop to carry out (perhaps a sequence start whose tests failed, or an
// instruction inside a sequence that would fail: a division by zero), or
// when a jump used up the slice (r.pc at its target). Nothing is changed
// that the instructions carried out would not have changed.
fused_outcome run_fused_sequences(const fused_code& fused, const machine& m, fused_registers& r);

}  // namespace tavrin::script
