// app/renderer_start.h: the 3D engine bound into the client's main window.
// bind_client_renderer sets client core's renderer hooks: the start makes a
// GL context on the OS window (none on the null host: the client then runs
// without a renderer, as before), hands it to graphics/ with the client's
// engine callbacks and preferences, and from then on the render thread draws
// the client's windows over the 3D view. A machine without an OpenGL 4.5
// core context gets a message box and the client exits with status 1.
//
// Threads: the window thread.
#pragma once

namespace tavrin {

class window_host;

void bind_client_renderer(window_host& host);

}  // namespace tavrin
