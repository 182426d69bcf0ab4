// webcam/picture_planes.h: pictures to coefficient planes and back.
//
// Sending side: image_to_webcam_planes (colour conversion, 4:2:0 chroma by
// 2 x 2 sums, forward DCT), then quantize_webcam_planes, then the encoder.
// Receiving side: the frame decoder into the sender's state,
// copy_webcam_codec_state into a scratch state, dequantize_webcam_planes and
// webcam_planes_to_image on the scratch state.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"
#include "webcam/codec_state.h"

namespace tavrin {

// Sizes the state for the picture (quality 0) and fills its planes with
// forward-DCT coefficients, not yet quantised. -1 when the picture is larger
// than 4096 either way.
int32_t image_to_webcam_planes(const rgba_image& image, webcam_codec_state& state);

// The 64 samples of chroma block (bx, by) of a plane of per-pixel values
// (width x height): each the sum of a 2 x 2 square shifted right by 2, with
// the last column and row repeated past the picture's edges.
void subsample_chroma_block(const int16_t* values, uint32_t width, uint32_t height, uint32_t bx,
                            uint32_t by, webcam_block& block);

// Inverse DCT of every block in place, then a new picture of the state's
// width and height (A = 255). An empty state gives an empty picture.
int32_t webcam_planes_to_image(webcam_codec_state& state, rgba_image& image);

}  // namespace tavrin
