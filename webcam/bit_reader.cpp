// webcam/bit_reader.cpp: the bit reader of received frames.
#include "webcam/bit_reader.h"

namespace tavrin {

void init_bit_reader(const webcam_chunk_chain& chain, webcam_bit_reader& reader) {
  reader.first = chain.first.get();
  reader.current = reader.first;
  reader.position = 0;
  reader.accumulator = 0;
  reader.held = 0;
}

void refill_bits(webcam_bit_reader& reader) {
  while (reader.held < 16) {
    const webcam_chunk* chunk = reader.current;
    if (!chunk) {
      // The chain has ended, so zero bits fill up the rest: with 5 bits held, the shift by 11
      // makes 16.
      reader.accumulator <<= 16 - reader.held;
      reader.held = 16;
      return;
    }
    uint32_t end = chunk->used < chunk->bytes.size() ? chunk->used : uint32_t(chunk->bytes.size());
    // A link without used bytes is passed over the same way as one read to its end.
    if (reader.position >= end) {
      reader.current = chunk->next.get();
      reader.position = 0;
      continue;
    }
    // At most 15 bits are held here, so 23 after the byte still fit; bits already consumed drift
    // out at the top.
    reader.accumulator = (reader.accumulator << 8) | chunk->bytes[reader.position++];
    reader.held += 8;
  }
}

uint32_t get_bits(uint32_t n, webcam_bit_reader& reader) {
  refill_bits(reader);
  uint32_t value = peek_bits(n, reader);
  reader.held -= n;
  return value;
}

}  // namespace tavrin
