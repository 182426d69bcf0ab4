// app/scene_object_bindings.h: the scene's objects in view bound to the
// client core: the frame step and the module reset's steps, the object
// loader's object queue, the domain table (domains opened and closed, the
// land window's current area domain, the domains' flag bytes), the frame
// clock and budget, and the release of a part's GPU resource.
#pragma once

namespace tavrin {

void bind_scene_objects_in_view();

}  // namespace tavrin
