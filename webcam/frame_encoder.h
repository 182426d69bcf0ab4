// webcam/frame_encoder.h: turns the quantised planes of a new picture into
// one frame against the reference state that mirrors the peer's decoder.
//
// Per block the encoder decides from a threshold whether to send it; per
// plane whether to send nothing (method 0), whole blocks (1) or differences
// (2, only when its estimate is strictly smaller); every frame carries
// Huffman tables made from its own symbol counts. Coded blocks are copied
// into the reference, so both ends stay equal while every frame arrives in
// order.
#pragma once
#include <cstdint>

#include "webcam/bit_writer.h"
#include "webcam/codec_state.h"
#include "webcam/webcam_chunk.h"

namespace tavrin {

int32_t send_huff_table(uint32_t alphabet_size, const huff_table& table, webcam_bit_writer& writer);
// A skip run of 1..32767 blocks (else -1012).
int32_t huff_encode_zero_matrices(webcam_bit_writer& writer, uint32_t run,
                                  const huff_code* dc_codes);
// One coded block; -1010 / -1011 for a DC / AC value of more than 11 bits.
int32_t huff_encode_dct_coef(webcam_bit_writer& writer, const webcam_block& block,
                             const huff_code* dc_codes, const huff_code* ac_codes);

// 0 and the frame in `chain`, or a negative code with `chain` empty. A
// threshold below 0 is used as 0; failures are traced naming the plane.
int32_t huff_encode_dct_image(const webcam_codec_state& current, webcam_codec_state& reference,
                              int32_t luma_threshold, int32_t chroma_threshold,
                              webcam_chunk_chain& chain);

}  // namespace tavrin
