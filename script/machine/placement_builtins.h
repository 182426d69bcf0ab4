// script/machine/placement_builtins.h: set_object_world_position and
// set_object_rotation.
//
// Threads: the channel-6 thread inside the run.
#pragma once

#include "script/machine/run_pcode.h"

namespace tavrin::script {

void add_placement_builtins(builtin_table& table);

}  // namespace tavrin::script
