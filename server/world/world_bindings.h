// server/world/world_bindings.h: what the world plugs into the server core:
// the dispatch rows of the world's requests and the world steps that the
// core calls (server/core/server_hooks.h). The start-up calls both before
// the channel threads run.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_world_rows(dispatch_table& table);
void bind_world_hooks(server_hooks& hooks);

}  // namespace tavrin
