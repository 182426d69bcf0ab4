// client/core/render_worker_hooks.h: the worker threads of the 3D view (the
// cloud layers' pictures) joined at the module reset, so that no worker of
// one connection outlives the reset. The workers live in a floor that
// client core does not name; the program's assembly sets the hook once
// before the state machine starts. Unset, the reset joins nothing.
//
// Threads: set before the state machine starts; run where the module
// reset runs.
#pragma once

namespace tavrin {

void set_render_worker_join(void (*join)());
void run_render_worker_join();

}  // namespace tavrin
