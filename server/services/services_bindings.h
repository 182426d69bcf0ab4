// server/services/services_bindings.h: the dispatch rows and hook steps that
// the services serve: the login, the domains and the directory, the
// federation between servers, the operations (backups, crash reports, the
// executable, the lag report, log fetch, website pages, money history,
// upgrade notices) and the chat and webcam relays. The start-up calls both
// once, after the core's and before the world's, before the channel threads
// start.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_services_rows(dispatch_table& table);
void bind_services_hooks(server_hooks& hooks);

}  // namespace tavrin
