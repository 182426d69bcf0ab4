// graphics/passes/sound_step.h: the 3D sound step of the draw schedule,
// between the particle emitters and the translucent pass. The mixer lives
// in a higher floor; the program's assembly sets the step once before the
// engine starts. Unset, the step only tells pass_calls' `step` its name.
//
// Threads: the render thread only.
#pragma once

namespace tavrin {

void set_3d_sound_step(void (*step)());
void run_3d_sound_step();

}  // namespace tavrin
