// images/byte_stream.h: the read-only stream a picture decoder reads from,
// over a block of memory or over a file.
// A memory stream reads a block that belongs to the caller and must outlive
// the stream; nothing is copied. A file stream reads the file through
// platform/file.h at its own position; its results are the file layer's
// (a count, or a negated error code). Streams belong to the thread that made
// them.
#pragma once
#include <cstdint>
#include <string_view>

namespace tavrin {

enum byte_stream_mode : uint8_t { byte_stream_file = 0, byte_stream_memory = 1 };

struct byte_stream {
  uint8_t mode = 0;
  int32_t file_handle = 0;  // file mode
  uint32_t position = 0;    // memory mode: next byte to read
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int64_t file_position = 0;  // file mode: next byte to read
};

bool byte_stream_is_open(const byte_stream& stream);

// Memory mode over `size` bytes at `data`. Cannot fail.
void open_image_stream(byte_stream& stream, const uint8_t* data, uint32_t size);

// File mode over the existing file at `path` (UTF-8), opened for reading with
// other readers allowed. 0, or the file layer's negative code with the record
// left closed.
int32_t open_file_stream(byte_stream& stream, std::string_view path);

// Up to `count` bytes into `buffer`; the count copied, 0 at the end.
// File mode: the file layer's result (negative on a read error).
int32_t stream_read(byte_stream& stream, uint32_t count, void* buffer);

// origin 0 start, 1 current position, 2 end. Any other origin is a program
// error. Memory mode: a target outside 0..size gives -1 and keeps the
// position; otherwise the new position. File mode: as the system's file seek,
// a negative target gives -EINVAL and keeps the position, a target past the
// end is allowed (reads there give 0).
int64_t stream_seek(byte_stream& stream, int64_t offset, uint32_t origin);

// Closes the file of a file stream (a failing close is a program error) and
// clears the record.
void close_image_stream(byte_stream& stream);

}  // namespace tavrin
