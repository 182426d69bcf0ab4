// script/machine/server_builtins.h: the built-in bodies the server runs
// scripts with: the machine's own, and the families that reach the world
// (timers and the area's time so far; each family adds its bodies here).
//
// Threads: the table is built once, on first use, and only read after.
#pragma once
#include <cstdint>

#include "script/machine/run_pcode.h"

namespace tavrin::script {

const builtin_table& server_builtins();

void add_timer_builtins(builtin_table& table);

}  // namespace tavrin::script
