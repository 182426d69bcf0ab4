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

// Bits gathered in 64 bits and written 4 bytes at a time, for the coders'
// inner loops. The writer's accumulator and count are taken at construction
// and given back by finish(), after which the writer holds exactly what
// put_bits calls with the same bits would have left.
class webcam_bit_run {
 public:
  explicit webcam_bit_run(webcam_bit_writer& writer)
      : writer_(writer), bits_(writer.accumulator), pending_(writer.pending) {}
  webcam_bit_run(const webcam_bit_run&) = delete;
  webcam_bit_run& operator=(const webcam_bit_run&) = delete;

  // The low n bits of value, n = 1..31 (the caller checks): at most 31
  // bits are pending before, so at most 62 after.
  void put(uint32_t value, uint32_t n) {
    bits_ = (bits_ << n) | (value & ((1u << n) - 1));
    pending_ += n;
    if (pending_ >= 32) put_four_bytes();
  }
  // A code of `length` bits (1..16) followed by the low s bits (0..15) of
  // value: what put(code, length) and then, for s > 0, put(value, s) write.
  void put_code_and_value(uint32_t code, uint32_t length, uint32_t value, uint32_t s) {
    put((code << s) | (value & ((1u << s) - 1)), length + s);
  }
  void finish() {
    writer_.accumulator = uint32_t(bits_);  // the last 32 bits, as put_bits keeps them
    writer_.pending = pending_;
    put_pending_bytes(writer_);
  }

 private:
  void put_four_bytes() {
    pending_ -= 32;
    uint32_t word = uint32_t(bits_ >> pending_);
    webcam_chunk* last = writer_.chain.last;
    if (last && last->used + 4 <= webcam_chunk_bytes) {
      uint8_t* at = last->bytes.data() + last->used;
      at[0] = uint8_t(word >> 24);
      at[1] = uint8_t(word >> 16);
      at[2] = uint8_t(word >> 8);
      at[3] = uint8_t(word);
      last->used += 4;
      return;
    }
    for (int32_t shift = 24; shift >= 0; shift -= 8) put_byte(uint8_t(word >> shift), writer_);
  }

  webcam_bit_writer& writer_;
  uint64_t bits_;
  uint32_t pending_;
};

}  // namespace tavrin
