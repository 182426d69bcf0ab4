// script/machine/mesh_builtins.h: the set_mesh built-ins (visibility,
// position, rotation, colour, transparency, texture animation, light,
// glow, lighting, texture), object_nb_meshes and image.
//
// Threads: the channel-6 thread inside the run.
#pragma once
#include <cstdint>

#include "script/machine/run_pcode.h"

namespace tavrin::script {

void add_mesh_builtins(builtin_table& table);

// Three angles in degrees (x, y, z), each within -360..720, packed as the
// mesh parts and objects keep rotations; false for an angle outside.
bool pack_degrees(const float degrees[3], uint8_t out[8]);

}  // namespace tavrin::script
