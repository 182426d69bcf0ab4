// webcam/bit_writer.cpp: the bit writer of encoded frames.
#include "webcam/bit_writer.h"

namespace tavrin {

void init_bit_writer(webcam_bit_writer& writer) {
  free_webcam_chunks(writer.chain);
  writer.accumulator = 0;
  writer.pending = 0;
}

int32_t put_byte(uint8_t byte, webcam_bit_writer& writer) {
  webcam_chunk_chain& chain = writer.chain;
  // A link is added when a byte needs it, at its full size, so the inline path can store without
  // resizing.
  if (!chain.last || chain.last->used == webcam_chunk_bytes) {
    auto link = std::make_unique<webcam_chunk>();
    link->bytes.resize(webcam_chunk_bytes);
    webcam_chunk* added = link.get();
    if (chain.last)
      chain.last->next = std::move(link);
    else
      chain.first = std::move(link);
    chain.last = added;
  }
  chain.last->bytes[chain.last->used++] = byte;
  return 0;
}

int32_t flush_bits(webcam_bit_writer& writer) {
  int32_t rc = 0;
  // Fewer than 8 bits are pending, as put_pending_bytes leaves them: the three bits 101 move up by
  // 5 and are written as 0xA0.
  if (writer.pending > 0) rc = put_byte(uint8_t(writer.accumulator << (8 - writer.pending)), writer);
  writer.accumulator = 0;
  writer.pending = 0;
  return rc;
}

}  // namespace tavrin
