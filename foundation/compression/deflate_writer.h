// foundation/compression/deflate_writer.h: the compressor's bit output.
//
// Bits are packed least significant first into a 64-bit register and leave
// through a 32768-byte buffer: `write` receives each full buffer, and the
// remainder at deflate_finish. Huffman codes are stored bit-reversed by the
// caller, so every field goes out through the same least-significant-first
// path. Owned by one compression call; not shared between threads.
#pragma once
#include <cstdint>
#include <cstring>

#include "foundation/compression/deflate_format.h"

namespace tavrin {

struct deflate_writer {
  uint8_t buffer[deflate_window_size];
  uint32_t fill;       // bytes in buffer
  uint64_t bits;       // pending bits, the oldest in bit 0
  uint32_t bit_count;  // number of pending bits (below 32 between calls)
  deflate_write_fn write;
  void* context;
  int32_t error;       // first failure, sticky
  uint64_t passed;     // bytes handed to `write` so far
  uint64_t limit;      // bytes the whole stream may take (no limit: all bits set)
};

// Bits written so far, pending ones included.
inline uint64_t deflate_bits_written(const deflate_writer& writer) {
  return 8 * (writer.passed + writer.fill) + writer.bit_count;
}

void deflate_writer_init(deflate_writer& writer, deflate_write_fn write, void* context,
                         uint64_t limit = ~uint64_t(0));

// Hands the full buffer to the callback. Returns 0 or compression_write_refused.
int32_t deflate_writer_flush_buffer(deflate_writer& writer);

// Moves whole pending bytes into the buffer.
inline void deflate_writer_drain(deflate_writer& writer) {
  if (writer.fill + 8 <= sizeof writer.buffer) {
    uint64_t v = writer.bits;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (8 * i));
    std::memcpy(writer.buffer + writer.fill, bytes, 8);
    uint32_t whole = writer.bit_count >> 3;
    writer.fill += whole;
    writer.bits = whole == 8 ? 0 : writer.bits >> (8 * whole);
    writer.bit_count &= 7;
    return;
  }
  while (writer.bit_count >= 8) {
    if (writer.fill == sizeof writer.buffer && deflate_writer_flush_buffer(writer) < 0) {
      writer.bit_count = 0;
      return;
    }
    writer.buffer[writer.fill++] = uint8_t(writer.bits);
    writer.bits >>= 8;
    writer.bit_count -= 8;
  }
  if (writer.fill == sizeof writer.buffer) deflate_writer_flush_buffer(writer);
}

// Appends `count` (0..32) bits of `value`, least significant first.
inline void deflate_put_bits(deflate_writer& writer, uint32_t value, uint32_t count) {
  writer.bits |= uint64_t(value) << writer.bit_count;
  writer.bit_count += count;
  if (writer.bit_count >= 32) deflate_writer_drain(writer);
}

// Zero bits up to the next byte boundary, then the bytes.
void deflate_put_bytes(deflate_writer& writer, const uint8_t* bytes, uint32_t count);

// Zero bits up to the byte boundary, then the rest of the buffer to `write`.
// Returns 0 or the first failure of the call.
int32_t deflate_finish(deflate_writer& writer);

}  // namespace tavrin
