// webcam/picture_lanes.h: the colour conversion of decoded macroblocks into
// RGBA pixels, 16 pixels at once, for processors with 256-bit integer
// vectors (dct_lanes_available). Same integers as picture_planes.cpp.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"

namespace tavrin {

// The pixels of macroblock (mx, my) of a state whose blocks hold samples,
// written into the picture of the state's width and height at `pixels`, and
// into a second such picture at `copy` unless it is null.
void macroblock_pixels_lanes(const webcam_codec_state& state, uint32_t mx, uint32_t my,
                             uint8_t* pixels, uint8_t* copy);

}  // namespace tavrin
