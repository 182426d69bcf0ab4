// app/scene_resource_bindings.h: the scene's resource builders bound to the
// client core's download queue: every cached container a resource asked for
// is handed to build_resource_from_container on the channel-7 thread.
#pragma once

namespace tavrin {

void bind_scene_resources();

}  // namespace tavrin
