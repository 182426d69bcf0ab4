// app/particle_bindings.h: the particle emitters of the scene bound to the
// particle pass: the scene's emitter table made with the resource tables
// (and ended before them), its registrations handed to the pass's emitter
// list, and the pass's camera, clock, preferences and textures.
#pragma once

namespace tavrin {

void bind_particle_pass();
// With the resource tables: made after them, ended before them.
void make_particle_emitter_table();
void free_particle_emitter_table();

}  // namespace tavrin
