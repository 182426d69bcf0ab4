// app/loading_globe_bindings.h: the loading view's globe turns with the
// camera's waiting view: its sun follows the waiting view's orbit angle.
#pragma once

namespace tavrin {

// The waiting view's orbit angle in radians.
float waiting_view_radians();

void bind_loading_globe();

}  // namespace tavrin
