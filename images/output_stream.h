// images/output_stream.h: the write-only stream an encoder writes to, over a
// growable memory buffer or a file. Writing past the end grows the buffer;
// seeking back and writing patches bytes already written; bytes skipped by a
// forward seek read as zero. The result is taken at close: the bytes of a
// memory stream, or the finished file. A stream closed with a failure leaves
// nothing behind: its bytes are dropped or its file is deleted.
//
// Memory buffers stay below 2^31 - 4 bytes: a write or seek that would need
// more fails (-1) and leaves the stream as it was.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum output_stream_mode : uint8_t { output_stream_file = 0, output_stream_memory = 1 };

struct output_stream {
  uint8_t mode = 0;
  int32_t file_handle = 0;  // file mode
  std::string path;         // file mode: kept so that a failed file can be deleted
  uint32_t position = 0;    // next byte to write
  uint32_t size = 0;        // one past the highest byte written; the result's length
  std::optional<std::vector<uint8_t>> buffer;  // memory mode; its size is the capacity
};

constexpr uint32_t output_stream_initial_capacity = 1024;

bool output_stream_is_open(const output_stream& stream);

// Memory mode with a zeroed buffer of 1024 bytes.
void open_memory_output(output_stream& stream);

// File mode: creates the file at `path` (UTF-8), replacing an existing one,
// and keeps the path. 0, or the file layer's negative code with the record
// left closed.
int32_t open_file_output(output_stream& stream, std::string_view path);

// The count written, or -1 when the buffer cannot grow that far. File mode:
// the count, or the file layer's negative code (a write that stops short, as
// on a full disk, is a failure).
int32_t stream_write(output_stream& stream, uint32_t count, const void* bytes);

// origin 0 start, 1 current position, 2 size. A negative target gives -1 and
// changes nothing; a target beyond the capacity grows the buffer. Size is not
// changed by seeking. File mode: the same positions; a target that the
// stream cannot address (2^31 - 4 bytes or more) gives -1.
int64_t stream_seek_output(output_stream& stream, int64_t offset, uint32_t origin);

// 0, or -3 when the stream took fewer than `count` bytes.
int32_t stream_write_exact(output_stream& stream, uint32_t count, const void* bytes);

int32_t stream_write_u8(uint8_t value, output_stream& stream);        // 0 or -36
int32_t stream_write_u16_le(uint16_t value, output_stream& stream);
int32_t stream_write_u32_le(uint32_t value, output_stream& stream);

// Ends the stream. Memory mode with status >= 0 returns exactly `size` bytes;
// with status < 0 the bytes are dropped. File mode with status < 0 closes and
// deletes the file; with status >= 0 closes it and stores the close's result
// in status (a failed close deletes the file too). The record is cleared in
// every case.
std::optional<std::vector<uint8_t>> close_output_stream(output_stream& stream, int32_t& status);

}  // namespace tavrin
