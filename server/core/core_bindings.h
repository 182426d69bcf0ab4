// server/core/core_bindings.h: the dispatch rows and hook steps that the
// server core serves itself: the statistics keep-alive and the server
// journal. The start-up calls both once, first of all bindings, before the
// channel threads start.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_core_rows(dispatch_table& table);
void bind_core_hooks(server_hooks& hooks);

}  // namespace tavrin
