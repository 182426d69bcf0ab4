// app/area_object_bindings.h: the object walk of the drawing bound to the
// scene's objects in view: each slot read as the drawing's slot view (its
// parts, their meshes' groups and textures), the object map's look-up, the
// light table's part lights and the view distance of the preferences.
// Called by bind_view_steps.
#pragma once

namespace tavrin {

void bind_area_object_source();

}  // namespace tavrin
