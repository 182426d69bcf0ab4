// webcam/frame_decoder.h: applies a received frame to the sender's state.
//
// Frames come from other users' clients: every field is bounded, a short
// frame reads zero bits, a state never grows beyond the planes of a
// 4096 x 4096 picture, and a frame that fails leaves the blocks decoded
// before the failure (and nothing outside the planes) changed.
#pragma once
#include <cstdint>

#include "webcam/bit_reader.h"
#include "webcam/codec_state.h"
#include "webcam/huff_decoding.h"
#include "webcam/webcam_chunk.h"

namespace tavrin {

// One item: a coded block into `block` (skip = 0), or a skip run (skip = its
// length; a run of 0 is a coded block of zeros).
int32_t huff_decode_dct_coef(webcam_bit_reader& reader, webcam_block& block,
                             const huff_decoding_table& dc_table,
                             const huff_decoding_table& ac_table, uint32_t& skip);

// Decodes one frame into the state kept for its sender. 0 or a negative code;
// failures are traced naming the function and the plane.
int32_t huff_decode_dct_image(const webcam_chunk_chain& chain, webcam_codec_state& state);

}  // namespace tavrin
