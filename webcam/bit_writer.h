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
int32_t put_byte(uint8_t byte, webcam_bit_writer& writer);

// The whole bytes among the pending bits, most significant first. Inline, as
// the coders call it for every symbol: a byte goes straight into the last
// link while it has room, through put_byte otherwise.
inline void put_pending_bytes(webcam_bit_writer& writer) {
  while (writer.pending >= 8) {
    writer.pending -= 8;
    uint8_t byte = uint8_t(writer.accumulator >> writer.pending);
    webcam_chunk* last = writer.chain.last;
    if (last && last->used < webcam_chunk_bytes)
      last->bytes[last->used++] = byte;
    else
      put_byte(byte, writer);
  }
}

// The low n bits of value (n = 1..16, else -1009).
inline int32_t put_bits(webcam_bit_writer& writer, uint32_t value, uint32_t n) {
  if (n < 1 || n > 16) return webcam_bad_bit_count;
  writer.accumulator = (writer.accumulator << n) | (value & ((1u << n) - 1));
  writer.pending += n;
  put_pending_bytes(writer);
  return 0;
}

// A code; a symbol without code (length 0) fails with -1009.
inline int32_t put_huff_code(const huff_code& code, webcam_bit_writer& writer) {
  return put_bits(writer, code.code, code.length);
}
// Pads the pending bits with zeros to a whole byte.
int32_t flush_bits(webcam_bit_writer& writer);

}  // namespace tavrin
