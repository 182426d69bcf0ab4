// platform/child_process.h: running a function in a forked copy of this
// process and waiting for it (crash tests kill such a copy at chosen points).
// The child runs body(context) and exits with code 0 when it returns; it
// must end with std::_Exit or return, never by unwinding into the caller.
// Call from a thread that may fork (no other thread holds a lock the body needs).
#pragma once

namespace tavrin {

// The child's exit code (0..255), 1000 + the signal number when a signal
// ended it, or a negative error code when it could not be started.
int run_in_child_process(void (*body)(void* context), void* context);

}  // namespace tavrin
