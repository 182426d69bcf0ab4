/*
 * Gives decoders one way to read and seek over a memory block or a file, chosen by the record's
 * mode at each call. The record holds the whole state, including the file position, which is
 * passed to the file layer with each read. Opening overwrites the record without closing what it
 * held, so a file stream must be closed before its record is used again.
 */
#include "images/byte_stream.h"

#include <cerrno>
#include <cstring>

#include "foundation/program_error.h"
#include "platform/file.h"

namespace tavrin {

namespace {

int32_t read_memory(byte_stream& stream, uint32_t count, void* buffer) {
  // Both this function and seek_memory keep position at or below size, so the difference cannot
  // wrap.
  uint32_t left = stream.size - stream.position;
  uint32_t n = count < left ? count : left;
  if (n > 0) std::memcpy(buffer, stream.data + stream.position, n);
  stream.position += n;
  return int32_t(n);
}

int32_t read_file(byte_stream& stream, uint32_t count, void* buffer) {
  // A count is returned as i32, so one call reads below 2^31 bytes.
  uint32_t asked = count > INT32_MAX ? uint32_t(INT32_MAX) : count;
  int64_t got = file_read_at(stream.file_handle, buffer, asked, stream.file_position);
  // An error or the end of the file leaves the position where it was.
  if (got > 0) stream.file_position += got;
  return int32_t(got);
}

int64_t seek_memory(byte_stream& stream, int64_t offset, uint32_t origin) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(stream.position) : int64_t(stream.size);
  int64_t target = base + offset;
  // A target equal to size is accepted; a read there gives 0.
  if (target < 0 || target > int64_t(stream.size)) return -1;
  stream.position = uint32_t(target);
  return target;
}

int64_t seek_file(byte_stream& stream, int64_t offset, uint32_t origin) {
  int64_t base = 0;
  if (origin == 1) base = stream.file_position;
  if (origin == 2) {
    base = file_size(stream.file_handle);
    if (base < 0) return base;
  }
  // base is not negative here, so only a positive offset could overflow the sum, and that is ruled
  // out before adding.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -EINVAL;
  stream.file_position = base + offset;
  return stream.file_position;
}

}  // namespace

bool byte_stream_is_open(const byte_stream& stream) {
  // Handle 0 is what a cleared record holds, so it counts as closed.
  return stream.file_handle > 0 || stream.data != nullptr;
}

void open_image_stream(byte_stream& stream, const uint8_t* data, uint32_t size) {
  stream = byte_stream{};
  stream.mode = byte_stream_memory;
  stream.data = data;
  stream.size = size;
}

int32_t open_file_stream(byte_stream& stream, std::string_view path) {
  stream = byte_stream{};
  int handle = file_open(path, file_access::read, file_disposition::open_existing);
  if (handle < 0) return handle;
  stream.mode = byte_stream_file;
  stream.file_handle = handle;
  return 0;
}

int32_t stream_read(byte_stream& stream, uint32_t count, void* buffer) {
  return stream.mode == byte_stream_memory ? read_memory(stream, count, buffer)
                                           : read_file(stream, count, buffer);
}

int64_t stream_seek(byte_stream& stream, int64_t offset, uint32_t origin) {
  if (origin > 2) program_error("stream_seek: unknown origin");
  return stream.mode == byte_stream_memory ? seek_memory(stream, offset, origin)
                                           : seek_file(stream, offset, origin);
}

void close_image_stream(byte_stream& stream) {
  if (stream.mode == byte_stream_file && stream.file_handle > 0 && file_close(stream.file_handle) != 0)
    program_error("close_image_stream: closing the file failed");
  stream = byte_stream{};
}

}  // namespace tavrin
