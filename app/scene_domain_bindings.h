// app/scene_domain_bindings.h: the scene's domain side bound to the client
// core: the frame step and the module reset's step on the areas in view,
// the object loader's domain queue, the domain table, the frame clock and
// budget, the own avatar's area, and the collision meshes' container
// requests through the download queue.
#pragma once

namespace tavrin {

void bind_scene_domain_side();

}  // namespace tavrin
