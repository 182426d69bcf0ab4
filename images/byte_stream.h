// images/byte_stream.h: the read-only stream a picture decoder reads from.
// A memory stream reads a block that belongs to the caller and must outlive
// the stream; nothing is copied. Streams belong to the thread that made them.
#pragma once
#include <cstdint>

namespace tavrin {

enum byte_stream_mode : uint8_t { byte_stream_file = 0, byte_stream_memory = 1 };

struct byte_stream {
  uint8_t mode = 0;
  int32_t file_handle = 0;  // file mode
  uint32_t position = 0;    // memory mode: next byte to read
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

bool byte_stream_is_open(const byte_stream& stream);

// Memory mode over `size` bytes at `data`. Cannot fail.
void open_image_stream(byte_stream& stream, const uint8_t* data, uint32_t size);

// Up to `count` bytes into `buffer`; the count copied, 0 at the end.
int32_t stream_read(byte_stream& stream, uint32_t count, void* buffer);

// origin 0 start, 1 current position, 2 end. A target outside 0..size gives
// -1 and keeps the position; otherwise the new position. Any other origin is
// a program error.
int64_t stream_seek(byte_stream& stream, int64_t offset, uint32_t origin);

void close_image_stream(byte_stream& stream);

}  // namespace tavrin
