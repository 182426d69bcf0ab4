// webcam/bit_stream.cpp: the bit window at the ends of chunks.
#include "webcam/bit_stream.h"

namespace tavrin {

webcam_bit_stream refill_bit_stream_slowly(webcam_bit_stream stream) {
  for (;;) {
    if (stream.end - stream.next >= 8) {
      refill_bit_stream(stream);
      return stream;
    }
    while (stream.count <= 56 && stream.next < stream.end) {
      stream.window |= uint64_t(*stream.next++) << (56 - stream.count);
      stream.count += 8;
    }
    if (stream.count > 56) return stream;
    if (!stream.chunk || !stream.chunk->next) {
      point_at_chunk(nullptr, 0, stream);
      stream.count = 64;  // zero bits from here on
      return stream;
    }
    point_at_chunk(stream.chunk->next.get(), 0, stream);
  }
}

}  // namespace tavrin
