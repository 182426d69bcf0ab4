// server/services/services_bindings.h: the dispatch rows and hook steps that
// the services serve: the login, the domains and the directory, the
// federation between servers, the operations (backups, crash reports, the
// executable, the lag report, log fetch, website pages, money history,
// upgrade notices) and the chat and webcam relays. The start-up calls both
// once, after the core's and before the world's, before the channel threads
// start. The services' steps at the end of a session are declared beside
// their state (log fetch, listeners, server links, ...) and take their place
// in the start-up's ordered list (app/session_end_steps.h).
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_services_rows(dispatch_table& table);
void bind_services_hooks(server_hooks& hooks);

}  // namespace tavrin
