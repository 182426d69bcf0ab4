// server/core/core_bindings.h: the dispatch rows that the server core
// serves itself: the login handshake, the statistics keep-alive, and the
// area and domain listeners. The start-up calls it once, before the
// channel threads start.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_core_rows(dispatch_table& table);
// Binds the hook steps that server/core serves itself.
void bind_core_hooks(server_hooks& hooks);

}  // namespace tavrin
