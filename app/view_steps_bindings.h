// app/view_steps_bindings.h: the 3D view's steps bound to the client core
// and the scene: the built-in meshes as the init callback's step, the draw
// schedule in the shadow-draw and draw callbacks, the pick lists' rotation
// and the light table's update steps in the frame's update; the frame
// lighting reads the scene's light table, its cell and the maximum-lights
// preference.
#pragma once
#include <cstdint>

namespace tavrin {

void bind_view_steps();

// The camera's cell: the camera record's area and level (the own avatar's
// area before the camera's first frame).
void camera_cell(uint8_t area[2], int8_t& level);

}  // namespace tavrin
