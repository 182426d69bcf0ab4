/*
 * Holds one replaceable callback and runs it, or notes the step's name when none is bound.
 */
#include "graphics/passes/sound_step.h"

#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

void (*bound_step)() = nullptr;

}  // namespace

void set_3d_sound_step(void (*step)()) { bound_step = step; }

void run_3d_sound_step() {
  if (bound_step) return bound_step();
  note_pass_step("run_3d_sound_step");
}

}  // namespace tavrin
