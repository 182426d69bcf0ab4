// ui/camera_window.h: the Camera window (dialog 6), opened by the client
// state machine when the full client enters the world and closed on a
// disconnection.
//
// Opening it puts the view back to its start: camera command 1 (the scene's
// camera takes it at its next frame: pivot above the avatar, the normal
// pitch) and the default zoom of the current mode. Closing it clears the
// command and sets the default zoom again. Its pads, buttons and zoom column
// are not built yet: apart from these two steps the window is the
// catalogue's stand-in (its title bar).
//
// Threads: the window thread.
#pragma once

#include "gui/dialog_record.h"

namespace tavrin {

void camera_window_handler(dialog_event* event);

}  // namespace tavrin
