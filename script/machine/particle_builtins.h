// script/machine/particle_builtins.h: generate_particles, $gp and $gp2.
//
// Threads: the channel-6 thread inside the run.
#pragma once

#include "script/machine/run_pcode.h"

namespace tavrin::script {

void add_particle_builtins(builtin_table& table);

}  // namespace tavrin::script
