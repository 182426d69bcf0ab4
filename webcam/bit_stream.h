// webcam/bit_stream.h: the bit reader of a frame's plane data, with 64 bits
// of the stream at hand so that most symbols and values need no refill.
// It reads the same bits as webcam_bit_reader: the used bytes of the chunk
// chain one after the other, then zero bits without end.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "webcam/bit_reader.h"

namespace tavrin {

struct webcam_bit_stream {
  // The next `count` bits of the stream from the top bit down. Below them
  // the window holds zero bits or bits of bytes not yet taken (which a
  // later refill puts there again, unchanged).
  uint64_t window = 0;
  uint32_t count = 0;
  const uint8_t* next = nullptr;  // next byte of the current chunk
  const uint8_t* end = nullptr;   // end of its used bytes
  const webcam_chunk* chunk = nullptr;
};

inline void point_at_chunk(const webcam_chunk* chunk, uint32_t position, webcam_bit_stream& stream) {
  stream.chunk = chunk;
  if (!chunk) {
    stream.next = stream.end = nullptr;
    return;
  }
  uint32_t used = chunk->used < chunk->bytes.size() ? chunk->used : uint32_t(chunk->bytes.size());
  stream.end = chunk->bytes.data() + used;
  stream.next = chunk->bytes.data() + (position < used ? position : used);
}

// Continues where the reader stands: its held bits come first.
inline void start_bit_stream(const webcam_bit_reader& reader, webcam_bit_stream& stream) {
  uint32_t held = reader.held < 32 ? reader.held : 32;
  uint64_t bits = held == 0 ? 0 : uint64_t(reader.accumulator) & ((uint64_t(1) << held) - 1);
  stream.window = held == 0 ? 0 : bits << (64 - held);
  stream.count = held;
  point_at_chunk(reader.current, reader.position, stream);
}

// Eight bytes of a chunk as one number, the first byte on top.
inline uint64_t load_big_endian(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Tops the window up to at least 57 bits (all 64, zero, after the end):
// the byte by byte way, for the last bytes of a chunk and past them.
webcam_bit_stream refill_bit_stream_slowly(webcam_bit_stream stream);

// Tops the window up to at least 57 bits. Where eight bytes of the chunk
// are left, takes the whole bytes that fit at once; the bits of the next
// byte that also land in the window are taken again, the same, next time.
[[gnu::always_inline]] inline void refill_bit_stream(webcam_bit_stream& stream) {
  if (stream.end - stream.next >= 8) {
    stream.window |= load_big_endian(stream.next) >> stream.count;
    stream.next += (63 - stream.count) >> 3;
    stream.count |= 56;
    return;
  }
  stream = refill_bit_stream_slowly(stream);
}

// Makes sure that `bits` (at most 57) bits are at hand.
[[gnu::always_inline]] inline void need_bits(uint32_t bits, webcam_bit_stream& stream) {
  if (stream.count < bits) refill_bit_stream(stream);
}

// The next n bits (1..16) without taking them; they must be at hand.
inline uint32_t look_bits(uint32_t n, const webcam_bit_stream& stream) {
  return uint32_t(stream.window >> (64 - n));
}

// Drops n bits (0..16) that are at hand.
inline void skip_bits(uint32_t n, webcam_bit_stream& stream) {
  stream.window <<= n;
  stream.count -= n;
}

// The next n bits (0..16), which must be at hand.
inline uint32_t take_bits(uint32_t n, webcam_bit_stream& stream) {
  if (n == 0) return 0;
  uint32_t value = look_bits(n, stream);
  skip_bits(n, stream);
  return value;
}

}  // namespace tavrin
