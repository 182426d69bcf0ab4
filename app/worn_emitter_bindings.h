// app/worn_emitter_bindings.h: the minimised loop's worn emitters bound to
// the avatar drawing records: every listed avatar's world matrix moved into
// the camera's cell, its posed joints (the rest pose when it has none) and
// its worn parts that carry a particle system.
//
// Render thread only.
#pragma once

#include "graphics/passes/avatar_source.h"
#include "graphics/passes/worn_emitters.h"

namespace tavrin {

// The emitter step's view of one worn object of an avatar record.
void worn_emitter_slot_of(const worn_object_record& worn, worn_emitter_slot& out);

void bind_worn_emitters();

}  // namespace tavrin
