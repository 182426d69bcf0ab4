// webcam/bit_reader.h: reads a frame's bits, most significant first, from a
// chunk chain. Past the last used byte it reads zero bits: a short frame
// never fails here and never reads outside its bytes.
#pragma once
#include <cstdint>

#include "webcam/webcam_chunk.h"

namespace tavrin {

struct webcam_bit_reader {
  const webcam_chunk* first = nullptr;
  const webcam_chunk* current = nullptr;
  uint32_t position = 0;     // next byte of the current chunk
  uint32_t accumulator = 0;  // the low `held` bits are the next bits of the stream
  uint32_t held = 0;
};

void init_bit_reader(const webcam_chunk_chain& chain, webcam_bit_reader& reader);
// Tops the accumulator up to at least 16 bits (zero bits after the end).
void refill_bits(webcam_bit_reader& reader);
// The next n bits (n = 0..16) as an unsigned number.
uint32_t get_bits(uint32_t n, webcam_bit_reader& reader);
// The next n bits (n = 0..16) without consuming them; the reader must have
// been refilled.
inline uint32_t peek_bits(uint32_t n, const webcam_bit_reader& reader) {
  return (reader.accumulator >> (reader.held - n)) & ((1u << n) - 1);
}

}  // namespace tavrin
