// app/hud_bindings.h: the HUD of screen-attached worn objects bound to the
// avatar drawing records: the own avatar (the first of the drawing list
// with the own session number), its worn parts on screen joints as HUD
// parts, the camera record's rows and the render target's aspect.
//
// Render thread only.
#pragma once
#include <cstdint>

#include "graphics/passes/avatar_source.h"
#include "graphics/passes/hud_attachments.h"

namespace tavrin {

// The HUD's view of one worn object of an avatar record.
void hud_slot_of(const worn_object_record& worn, hud_worn_slot& out);
// Whether any enabled part of the record hangs on a screen joint.
bool wears_screen_parts(const avatar_record& avatar);

void bind_hud_attachments();

}  // namespace tavrin
