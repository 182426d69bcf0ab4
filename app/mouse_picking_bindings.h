// app/mouse_picking_bindings.h: the 3D view's mouse picking and the object
// editor's move gizmo bound to the client core: the mesh containers of the
// client cache, the server connection, the main window's commands and
// cursor, the key modifiers and the shooting mode, the arm range, the own
// avatar's place and seat, the camera's place (the client core's camera
// record) and dialog notifications.
#pragma once

namespace tavrin {

void bind_mouse_picking();

}  // namespace tavrin
