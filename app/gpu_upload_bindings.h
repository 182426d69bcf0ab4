// app/gpu_upload_bindings.h: the render thread's upload step of the 3D
// view, run once per frame before the main pass draws (while avatars are
// drawn), bound to the client core's draw hooks. It serves the webcams
// shown above the avatars, and does nothing while they show in the Webcams
// window:
//   - while the user's capture runs, the latest captured picture goes into
//     the own avatar's webcam texture, which the own avatar's drawing
//     record shows above it from the capture's first frame on;
//   - every other avatar this client views on a known connection asks for
//     its reception: scale 1, quality 0 when it was not in view in the last
//     frame drawn, else by the distance from the camera to its picture
//     (graphics/passes/avatar_pass.h's watched_webcam_view).
// The own webcam texture is released with the engine's release steps and
// forgotten at its start (an earlier engine's handles went with it).
//
// Threads: the render thread only.
#pragma once

#include "client/core/draw_hooks.h"
#include "webcam/display/webcam_display.h"

namespace tavrin {

void prepare_gpu_uploads();
void bind_gpu_uploads(client_draw_hooks& hooks);

// The own avatar's webcam texture slot.
const own_webcam_texture& own_avatar_webcam_texture();
void release_own_avatar_webcam_texture();
void forget_own_avatar_webcam_texture();

}  // namespace tavrin
