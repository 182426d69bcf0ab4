// platform/raise_request.h: one process asks another to bring its window to
// the front. The asker sends SIGUSR1 to the process id; the receiver's
// handler only raises a flag, which the window thread takes when it next
// runs its loop. Any thread may call.
#pragma once
#include <cstdint>

namespace tavrin {

// True when the process runs the same program file as this one (a process
// id read from a file may be stale or belong to another program, which the
// signal would end).
bool process_runs_this_program(int64_t process_id);
// Installs the receiver's handler (once per process).
void install_raise_request_handler();
// 0, or a negative error code (no such process...).
int send_raise_request(int64_t process_id);
// True once per request received since the last call.
bool take_raise_request();

}  // namespace tavrin
