// platform/cpu_pause.h: the processor's hint that a thread spins on a word
// another thread will change (x86 pause, Arm yield), so that the spinning
// core gives way to its sibling and leaves the spin quickly. A no-op where
// the processor has no such hint. Any thread.
#pragma once

namespace tavrin {

void cpu_pause();

}  // namespace tavrin
