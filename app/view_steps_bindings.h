// app/view_steps_bindings.h: the 3D view's steps bound to the client core
// and the scene: the built-in meshes as the init callback's step, the draw
// schedule in the shadow-draw and draw callbacks, the pick lists' rotation
// and the light table's update steps in the frame's update; the frame
// lighting reads the scene's light table, its cell and the maximum-lights
// preference; the avatars are drawn from the stand-in records of
// avatar_record_stand_in.h, forgotten at the engine's start and released
// after its release steps; the upload step before the main pass is
// gpu_upload_bindings.h's, whose own webcam texture goes the same way.
#pragma once
#include <cstdint>

namespace tavrin {

void bind_view_steps();

// The engine's init and release callbacks' steps.
void run_view_init_steps();
void run_view_release_steps();

// The camera's cell: the camera record's area and level (the own avatar's
// area before the camera's first frame).
void camera_cell(uint8_t area[2], int8_t& level);

}  // namespace tavrin
