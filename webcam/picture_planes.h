// webcam/picture_planes.h: pictures to coefficient planes and back.
//
// Sending side: image_to_webcam_planes (colour conversion, 4:2:0 chroma by
// 2 x 2 sums, forward DCT), then quantize_webcam_planes, then the encoder;
// image_to_quantized_webcam_planes does the first two in one pass.
// Receiving side: the frame decoder into the sender's state,
// copy_webcam_codec_state into a scratch state, dequantize_webcam_planes and
// webcam_planes_to_image on the scratch state.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"
#include "webcam/codec_state.h"

namespace tavrin {

// Sizes the state for the picture (quality 0; planes of the same size are
// reused) and fills its planes with forward-DCT coefficients, not yet
// quantised. -1 when the picture is larger than 4096 either way (or its pixel
// array does not match its size).
//
// A state kept from the previous picture (converted, then quantised, planes
// untouched since) converts only the macroblocks whose pixels changed: the
// blocks of the others still hold their quantised coefficients, which
// quantize_webcam_planes then leaves as they are (or converts again when the
// quality changed). Read the planes only after quantize_webcam_planes.
int32_t image_to_webcam_planes(const rgba_image& image, webcam_codec_state& state);
// image_to_webcam_planes followed by quantize_webcam_planes(quality), in one
// pass: each block is quantised right after its transform. The same return
// code, planes, quality and kept picture as the two calls.
int32_t image_to_quantized_webcam_planes(const rgba_image& image, uint32_t quality,
                                         webcam_codec_state& state);
// Converts again, from the kept picture, the macroblocks that the last
// image_to_webcam_planes kept, and clears their marks.
void convert_kept_macroblocks(webcam_codec_state& state);

// The 64 samples of a chroma block from the 16 x 16 per-pixel values of its
// macroblock (rows of 16): each the sum of a 2 x 2 square shifted right by 2.
// The macroblock already repeats the last column and row of the picture.
void subsample_chroma_block(const int16_t* values, webcam_block& block);

// Inverse DCT of every block in place, then the picture of the state's width
// and height (A = 255) written over `image`. An empty state gives an empty
// picture. Right after copy_webcam_codec_state and dequantize_webcam_planes
// only the macroblocks that the copy changed are redone, into a picture the
// state keeps and hands out whole.
int32_t webcam_planes_to_image(webcam_codec_state& state, rgba_image& image);

#ifdef TAVRIN_TEST_HOOKS
// Whether the colour conversion of decoded pictures may take its vector form
// (where the processor has it); returns the previous setting.
bool use_picture_lanes(bool use);
#endif

}  // namespace tavrin
