// webcam/bit_writer.h: writes a frame's bits, most significant first, into
// a chain of 32768-byte chunks.
#pragma once
#include <cstdint>

#include "webcam/frame_format.h"
#include "webcam/webcam_chunk.h"

namespace tavrin {

struct webcam_bit_writer {
  webcam_chunk_chain chain;
  uint32_t accumulator = 0;  // the low `pending` bits are not yet written
  uint32_t pending = 0;
};

void init_bit_writer(webcam_bit_writer& writer);
// The low n bits of value (n = 1..16, else -1009).
int32_t put_bits(webcam_bit_writer& writer, uint32_t value, uint32_t n);
// A code; a symbol without code (length 0) fails with -1009.
int32_t put_huff_code(const huff_code& code, webcam_bit_writer& writer);
int32_t put_byte(uint8_t byte, webcam_bit_writer& writer);
// Pads the pending bits with zeros to a whole byte.
int32_t flush_bits(webcam_bit_writer& writer);

}  // namespace tavrin
