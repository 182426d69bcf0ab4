// server/core/running_server.h: what the running server took at its start:
// its settings and whether this start follows the replacement of the
// executable. The start-up sets them once, before the service threads
// start; they are read-only afterwards and may be read from any thread.
#pragma once

#include "foundation/server_settings.h"

namespace tavrin {

// The settings the running server took at start.
const server_settings& running_server_settings();
// True when this start follows the replacement of the executable.
bool server_was_upgraded();

void set_running_server(const server_settings& settings, bool upgraded);

}  // namespace tavrin
