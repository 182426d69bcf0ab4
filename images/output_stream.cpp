/*
 * Collects encoded bytes in a growing memory buffer or in a file, behind one set of write and seek
 * calls. Both kinds share a position, where the next write goes, and a size, the furthest end of
 * the bytes written so far. A stream is opened as one kind, written, and ended with
 * close_output_stream, which yields the memory bytes or closes the file and deletes it after a
 * failure.
 */
#include "images/output_stream.h"

#include <cstring>

#include "foundation/program_error.h"
#include "images/rgba_image.h"
#include "platform/file.h"

namespace tavrin {

namespace {

constexpr uint64_t output_capacity_limit = image_pixel_bytes_limit;

// Makes room up to byte `end` (exclusive). The new capacity is twice the old
// capacity plus the shortfall, in whole 4096-byte steps, kept below the limit.
bool reserve_through(output_stream& stream, uint64_t end) {
  auto& buffer = *stream.buffer;
  uint64_t capacity = buffer.size();
  if (end <= capacity) return true;
  if (end > output_capacity_limit) return false;
  uint64_t shortfall = end - capacity;
  // With a capacity of 4096 and `end` = 5000 the shortfall is 904, and (5000 + 4095) / 4096 = 2
  // steps give 16384. The cap still covers `end`, which was checked against the limit above.
  uint64_t grown = ((capacity + shortfall + 4095) / 4096) * 8192;
  if (grown > output_capacity_limit) grown = output_capacity_limit;
  buffer.resize(size_t(grown), 0);
  return true;
}

bool is_memory(const output_stream& stream) { return stream.mode == output_stream_memory && stream.buffer; }

int32_t write_memory(output_stream& stream, uint32_t count, const void* bytes) {
  uint64_t end = uint64_t(stream.position) + count;
  if (!reserve_through(stream, end)) return -1;
  // The data pointer is taken only now because reserve_through may have moved the buffer.
  if (count > 0) std::memcpy(stream.buffer->data() + stream.position, bytes, count);
  stream.position = uint32_t(end);
  if (stream.position > stream.size) stream.size = stream.position;
  return int32_t(count);
}

int32_t write_file(output_stream& stream, uint32_t count, const void* bytes) {
  uint64_t end = uint64_t(stream.position) + count;
  if (end > output_capacity_limit) return -1;
  int64_t written = file_write_at(stream.file_handle, bytes, count, stream.position);
  if (written < 0) return int32_t(written);
  // A short write advances by what was written and returns that smaller count, so callers have to
  // compare it with their request.
  stream.position += uint32_t(written);
  if (stream.position > stream.size) stream.size = stream.position;
  return int32_t(written);
}

// The file of a file stream is closed; a failure deletes it as well.
void close_file(output_stream& stream, int32_t& status) {
  int closed = file_close(stream.file_handle);
  // An earlier failure is kept; the result of closing counts only when all went well before.
  if (status >= 0) status = closed;
  if (status < 0) file_delete(stream.path);
}

}  // namespace

bool output_stream_is_open(const output_stream& stream) {
  return stream.file_handle > 0 || stream.buffer.has_value();
}

void open_memory_output(output_stream& stream) {
  stream = output_stream{};
  stream.mode = output_stream_memory;
  stream.buffer.emplace(output_stream_initial_capacity, 0);
}

int32_t open_file_output(output_stream& stream, std::string_view path) {
  stream = output_stream{};
  int handle = file_open(path, file_access::read_write, file_disposition::create_always);
  if (handle < 0) return handle;
  stream.mode = output_stream_file;
  stream.file_handle = handle;
  stream.path = std::string(path);
  return 0;
}

int32_t stream_write(output_stream& stream, uint32_t count, const void* bytes) {
  if (is_memory(stream)) return write_memory(stream, count, bytes);
  if (stream.file_handle <= 0) program_error("stream_write: the stream is not open");
  return write_file(stream, count, bytes);
}

int64_t stream_seek_output(output_stream& stream, int64_t offset, uint32_t origin) {
  if (origin > 2) program_error("stream_seek_output: unknown origin");
  if (!is_memory(stream) && stream.file_handle <= 0) program_error("stream_seek_output: the stream is not open");
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(stream.position) : int64_t(stream.size);
  // Bounding the offset keeps the sum below from overflowing.
  if (offset > INT64_MAX / 2 || offset < INT64_MIN / 2) return -1;
  int64_t target = base + offset;
  if (target < 0) return -1;
  // A memory stream gets its room at once, filled with zeros, so the position stays within the
  // buffer. The size does not change until something is written there.
  if (is_memory(stream) ? !reserve_through(stream, uint64_t(target))
                        : uint64_t(target) > output_capacity_limit)
    return -1;
  stream.position = uint32_t(target);
  return target;
}

int32_t stream_write_exact(output_stream& stream, uint32_t count, const void* bytes) {
  // After a short write the bytes that went out stay and the position has moved.
  return stream_write(stream, count, bytes) == int32_t(count) ? 0 : -3;
}

int32_t stream_write_u8(uint8_t value, output_stream& stream) {
  return stream_write(stream, 1, &value) == 1 ? 0 : -36;
}

int32_t stream_write_u16_le(uint16_t value, output_stream& stream) {
  // Low byte first whatever the machine's own order: 0x1234 goes out as 34 12.
  int32_t rc = stream_write_u8(uint8_t(value), stream);
  return rc < 0 ? rc : stream_write_u8(uint8_t(value >> 8), stream);
}

int32_t stream_write_u32_le(uint32_t value, output_stream& stream) {
  int32_t rc = stream_write_u16_le(uint16_t(value), stream);
  return rc < 0 ? rc : stream_write_u16_le(uint16_t(value >> 16), stream);
}

std::optional<std::vector<uint8_t>> close_output_stream(output_stream& stream, int32_t& status) {
  std::optional<std::vector<uint8_t>> result;
  if (is_memory(stream) && status >= 0) {
    // The buffer usually has spare room, so it is cut to the written size before it is moved out.
    // With a negative status the result stays empty and the bytes are dropped.
    stream.buffer->resize(stream.size);
    result = std::move(*stream.buffer);
  }
  if (stream.mode == output_stream_file && stream.file_handle > 0) close_file(stream, status);
  stream = output_stream{};
  return result;
}

}  // namespace tavrin
