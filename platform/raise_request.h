// platform/raise_request.h: one process asks another to bring its window to
// the front. The asker sends SIGUSR1 to the process id; the receiver's
// handler only raises a flag, which the window thread takes when it next
// runs its loop. Any thread may call.
#pragma once
#include <cstdint>

namespace tavrin {

// Installs the receiver's handler (once per process).
void install_raise_request_handler();
// 0, or a negative error code (no such process...).
int send_raise_request(int64_t process_id);
// True once per request received since the last call.
bool take_raise_request();

}  // namespace tavrin
