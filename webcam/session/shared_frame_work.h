// webcam/session/shared_frame_work.h: the work on a capture frame that does
// not depend on the viewer, done once per frame and shared by the viewers.
//
//   shrunk_capture_frame   the frame stretched to exactly 160s x 90s on
//                          opaque black; for a frame with a serial (the
//                          capture's, never reused) the picture made for
//                          the first viewer at that scale is kept and handed
//                          to the next ones. Serial 0 shrinks afresh and
//                          keeps nothing. Null when the shrink fails.
//   shared_frame_planes    that picture converted and quantised at a
//                          quality (the planes the encoder codes against a
//                          viewer's reference), kept per scale and quality
//                          for the frame's serial (at most 4 kept, the least
//                          recently used replaced). Null when the picture
//                          does not convert.
//   forget_shared_frames   drops what is kept (module reset)
//
// Every viewer gets the very bytes it would have got with work of its own:
// the planes of a picture depend only on the picture and the quality.
//
// Threads: under the module lock.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"
#include "webcam/codec_state.h"

namespace tavrin {

const rgba_image* shrunk_capture_frame(const rgba_image& frame, uint64_t serial, uint32_t scale);
const webcam_codec_state* shared_frame_planes(const rgba_image& picture, uint64_t serial, uint32_t scale,
                                              uint32_t quality);
void forget_shared_frames();

}  // namespace tavrin
