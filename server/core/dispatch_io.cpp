/*
 * Keeps one replaceable pointer to the transport and falls back on the process's own when it is
 * null.
 */
#include "server/core/dispatch_io.h"

namespace tavrin {

// Not owned: only the address is kept, so an installed object must outlive its use. It is a plain
// pointer without a lock, which is why it is set before the threads start.
static transport_io* current_io = nullptr;

transport_io& server_io() { return current_io ? *current_io : process_transport_io(); }

void set_server_io(transport_io* io) { current_io = io; }

}  // namespace tavrin
