// webcam/session/shrunk_frame_cache.h: the capture frame shrunk once per
// frame and scale, shared by every viewer served at that scale.
//
//   shrunk_capture_frame   the frame stretched to exactly 160s x 90s on
//                          opaque black; for a frame with a serial (the
//                          capture's, never reused) the picture made for
//                          the first viewer at that scale is kept and handed
//                          to the next ones, so every viewer gets the very
//                          picture it would have got alone. Serial 0 shrinks
//                          afresh and keeps nothing. Null when the shrink
//                          fails.
//   forget_shrunk_frames   drops what is kept (module reset)
//
// Threads: under the module lock.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

const rgba_image* shrunk_capture_frame(const rgba_image& frame, uint64_t serial, uint32_t scale);
void forget_shrunk_frames();

}  // namespace tavrin
