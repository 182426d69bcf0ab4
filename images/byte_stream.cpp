#include "images/byte_stream.h"

#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

bool byte_stream_is_open(const byte_stream& stream) {
  return stream.file_handle > 0 || stream.data != nullptr;
}

void open_image_stream(byte_stream& stream, const uint8_t* data, uint32_t size) {
  stream = byte_stream{};
  stream.mode = byte_stream_memory;
  stream.data = data;
  stream.size = size;
}

int32_t stream_read(byte_stream& stream, uint32_t count, void* buffer) {
  if (stream.mode != byte_stream_memory) program_error("stream_read: file streams are not available");
  uint32_t left = stream.size - stream.position;
  uint32_t n = count < left ? count : left;
  if (n > 0) std::memcpy(buffer, stream.data + stream.position, n);
  stream.position += n;
  return int32_t(n);
}

int64_t stream_seek(byte_stream& stream, int64_t offset, uint32_t origin) {
  if (origin > 2) program_error("stream_seek: unknown origin");
  if (stream.mode != byte_stream_memory) program_error("stream_seek: file streams are not available");
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(stream.position) : int64_t(stream.size);
  int64_t target = base + offset;
  if (target < 0 || target > int64_t(stream.size)) return -1;
  stream.position = uint32_t(target);
  return target;
}

void close_image_stream(byte_stream& stream) { stream = byte_stream{}; }

}  // namespace tavrin
