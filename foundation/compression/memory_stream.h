// foundation/compression/memory_stream.h: an input range and an output
// buffer that the compressor and the decoder read and write through
// read_memory_stream and write_memory_stream.
//
// A fixed stream writes into the caller's buffer and accepts no more than
// its capacity. A growable stream owns its output (taken with malloc; the
// caller frees it with release_memory_stream_output) and doubles it as the
// bytes need, but never beyond output_limit: the caller states the largest
// output it accepts, and a write beyond it is refused, which makes the
// coder fail with compression_write_refused.
//
// One stream belongs to one call at a time; it holds no lock.
#pragma once
#include <cstdint>

namespace tavrin {

struct memory_stream {
  const uint8_t* input = nullptr;
  int32_t input_length = 0;
  int32_t input_position = 0;
  uint8_t* output = nullptr;
  int32_t output_capacity = 0;
  int32_t output_position = 0;
  bool growable = false;
  int32_t output_limit = 0;  // growable streams: the largest capacity allowed
};

// A deflate_read_fn over `stream` (a memory_stream*): copies
// min(count, input_length - input_position) bytes and advances; 0 at the end.
int32_t read_memory_stream(void* stream, int32_t count, uint8_t* destination);

// A deflate_write_fn over `stream` (a memory_stream*): copies the bytes at the
// output position and advances. Returns the count accepted: all of them, or
// only the free room when a fixed stream is full or a growable one has
// reached its limit or cannot get more memory.
int32_t write_memory_stream(void* stream, int32_t count, const uint8_t* source);

// Frees the output of a growable stream and empties it.
void release_memory_stream_output(memory_stream& stream);

}  // namespace tavrin
