// app/object_editor_bindings.h: the object editor window bound to the
// client: imported textures and meshes stored in the client cache, jobs on
// channel 6 to the current server, import threads, and the channel-6
// handlers' hooks (the window opened on the edited object, item events
// pushed on the window's queue).
#pragma once

namespace tavrin {

void bind_object_editor();

}  // namespace tavrin
