// script/machine/machine_bindings.h: the script machine's steps that the
// server core and the world call (server/core/server_hooks.h) and the jobs
// it handles. The start-up binds them before the channel threads run.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_script_machine_rows(dispatch_table& table);
void bind_script_machine_hooks(server_hooks& hooks);

}  // namespace tavrin
