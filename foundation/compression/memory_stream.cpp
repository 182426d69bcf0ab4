// foundation/compression/memory_stream.cpp: memory callbacks of the coders.
#include "foundation/compression/memory_stream.h"

#include <cstdlib>
#include <cstring>

namespace tavrin {

// Serves the coders' read and write callbacks from memory. Both cast context to a memory_stream
// and advance its positions, so that object carries the state between calls. A write without
// enough room first tries to grow the output, then copies what fits and returns that count.
int32_t read_memory_stream(void* context, int32_t count, uint8_t* destination) {
  auto& s = *static_cast<memory_stream*>(context);
  int32_t available = s.input_length - s.input_position;
  if (available <= 0 || count <= 0) return 0;
  int32_t n = count < available ? count : available;
  std::memcpy(destination, s.input + s.input_position, size_t(n));
  s.input_position += n;
  return n;
}

static void grow_output(memory_stream& s, int32_t needed) {
  // Doubling needs 64 bits: for a need of INT32_MAX it goes from 4096 to 2147483648 before the
  // limit applies.
  int64_t capacity = s.output_capacity > 0 ? s.output_capacity : 4096;
  while (capacity < needed) capacity *= 2;
  if (capacity > s.output_limit) capacity = s.output_limit;
  if (capacity <= s.output_capacity) return;
  void* grown = std::realloc(s.output, size_t(capacity));
  // The old buffer and capacity stay valid, so the write is merely cut short.
  if (grown == nullptr) return;
  s.output = static_cast<uint8_t*>(grown);
  s.output_capacity = int32_t(capacity);
}

int32_t write_memory_stream(void* context, int32_t count, const uint8_t* source) {
  auto& s = *static_cast<memory_stream*>(context);
  if (count <= 0) return 0;
  if (s.output_capacity - s.output_position < count && s.growable)
    grow_output(s, int32_t(int64_t(s.output_position) + count > INT32_MAX
                               ? INT32_MAX
                               : s.output_position + count));
  int32_t room = s.output_capacity - s.output_position;
  int32_t n = count < room ? count : room;
  if (n <= 0) return 0;
  std::memcpy(s.output + s.output_position, source, size_t(n));
  s.output_position += n;
  return n;
}

void release_memory_stream_output(memory_stream& s) {
  // An output that is not growable is not freed here; only the pointer is dropped.
  if (s.growable) std::free(s.output);
  s.output = nullptr;
  s.output_capacity = 0;
  s.output_position = 0;
}

}  // namespace tavrin
