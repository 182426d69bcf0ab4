// foundation/compression/deflate_writer.cpp: bit output of the compressor.
#include "foundation/compression/deflate_writer.h"

namespace tavrin {

// Pads pending bits to a byte boundary before raw bytes or the end of the stream, and hands the
// buffer to the callback through one flush routine, whose first failure sticks in `error` until
// the next init.
void deflate_writer_init(deflate_writer& writer, deflate_write_fn write, void* context,
                         uint64_t limit) {
  writer.passed = 0;
  writer.limit = limit;
  writer.fill = 0;
  writer.bits = 0;
  writer.bit_count = 0;
  writer.write = write;
  writer.context = context;
  writer.error = 0;
}

int32_t deflate_writer_flush_buffer(deflate_writer& writer) {
  int32_t count = int32_t(writer.fill);
  // Emptied even after a failure, so callers looping for room still finish; their later output is
  // dropped.
  writer.fill = 0;
  if (writer.error < 0) return writer.error;
  if (writer.write(writer.context, count, writer.buffer) != count)
    writer.error = compression_write_refused;
  writer.passed += uint32_t(count);
  return writer.error;
}

static void align_to_byte(deflate_writer& writer) {
  // Rounds up to whole bytes: 11 pending bits become 16, so two bytes leave.
  writer.bit_count = (writer.bit_count + 7) & ~7u;
  while (writer.bit_count > 0) {
    if (writer.fill == sizeof writer.buffer) deflate_writer_flush_buffer(writer);
    writer.buffer[writer.fill++] = uint8_t(writer.bits);
    writer.bits >>= 8;
    writer.bit_count -= 8;
  }
}

void deflate_put_bytes(deflate_writer& writer, const uint8_t* bytes, uint32_t count) {
  align_to_byte(writer);
  while (count > 0) {
    // Aligning may have just filled the buffer, which would leave no room and a zero-length piece.
    if (writer.fill == sizeof writer.buffer) deflate_writer_flush_buffer(writer);
    uint32_t room = uint32_t(sizeof writer.buffer) - writer.fill;
    uint32_t piece = count < room ? count : room;
    std::memcpy(writer.buffer + writer.fill, bytes, piece);
    writer.fill += piece;
    bytes += piece;
    count -= piece;
  }
  if (writer.fill == sizeof writer.buffer) deflate_writer_flush_buffer(writer);
}

int32_t deflate_finish(deflate_writer& writer) {
  align_to_byte(writer);
  // An empty buffer makes no zero-byte callback.
  if (writer.fill > 0) deflate_writer_flush_buffer(writer);
  return writer.error;
}

}  // namespace tavrin
