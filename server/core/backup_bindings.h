// server/core/backup_bindings.h: the rows and hook steps of the backup
// transfer, the log fetch, the money history requests and the script
// activity report. The start-up calls both once, before the channel threads.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_backup_rows(dispatch_table& table);
void bind_backup_hooks(server_hooks& hooks);

}  // namespace tavrin
