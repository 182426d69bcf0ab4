// app/area_object_bindings.h: the object walk of the drawing bound to the
// scene's objects in view: each slot read as the drawing's slot view (its
// parts, their meshes' groups and textures), the object map's look-up, the
// light table's part lights and the view distance of the preferences.
// Called by bind_view_steps.
//
// Reading a slot moves its parts' texture levels to the distance the walk
// measured last (scene/surface_textures.h) and lets the media surfaces of
// the streaming object show the stream's picture, marked for the
// translucent pass. A part's surfaces carry the media key of their slot's
// place, so the surfaces at the place where the stream was first shown
// keep showing it.
#pragma once
#include <cstdint>

namespace tavrin {

void bind_area_object_source();

// The media surface key of the parts of slot `object_number` of `area`
// (never negative).
int32_t media_surface_key_of(uint16_t area, uint16_t object_number);

}  // namespace tavrin
