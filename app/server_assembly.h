// app/server_assembly.h: the one place that names every subsystem of the
// server and wires it into the server core: each layer binds its dispatch
// rows and its hook steps in the order core, services, world, the script
// machine, then the stand-ins of what is not served yet
// (app/not_served_yet.h) fill the rest. A row or step left unbound, or
// bound twice, is a program error.
//
// Runs once on the main thread before the channel threads start (and once
// in a test process, before its tests).
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void assemble_server(dispatch_table& table, server_hooks& hooks);
// The process's own table and hooks.
void assemble_server();

}  // namespace tavrin
