// app/script_marker_bindings.h: the scripts window's change markers reach
// the draw step: the client core's waiting markers are moved into the
// marker queue every frame, its display flag is the enable byte, and the
// camera is the scene's.
#pragma once

namespace tavrin {

void bind_script_markers();

}  // namespace tavrin
