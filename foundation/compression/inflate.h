// foundation/compression/inflate.h: the raw deflate decoder (RFC 1951, no
// zlib or gzip wrapper, no checksum) and the memory callbacks it is used with.
//
// Contract: inflate_buffer pulls compressed bytes through `read` (asking for
// 32768 bytes each time its input is used up and more bits are needed) and
// pushes decoded bytes through `write`: each full 32768-byte piece, then the
// rest once at the end, also when the rest is empty. It accepts any valid raw
// deflate stream with a 32 KB window, stored, fixed and dynamic blocks, and
// incomplete codes. Bad input gives a negative code (deflate_format.h), never
// more output than the write callback accepts: the caller bounds the output
// through its write callback (write_memory_stream bounds it by the stream's
// capacity or limit).
//
// Leftover: when `leftover` is not null it receives a u32 count (little-
// endian) and then up to 32768 input bytes that were read but not used by the
// stream, from the byte boundary after its final block. It must have room for
// inflate_leftover_size bytes; its count is 0 unless the call succeeds.
//
// Threads: any thread may call it; each thread keeps its own decoder state
// (about 170 KB, taken at its first call and reused). A callback that decodes
// again on the same thread gets a temporary state of its own.
#pragma once
#include <cstdint>

#include "foundation/compression/deflate_format.h"

namespace tavrin {

constexpr int inflate_leftover_size = 4 + deflate_window_size;

// 0 when the final block was decoded and every byte accepted; a negative code
// of deflate_format.h otherwise. Bytes handed to `write` before a failure stay
// there; callers discard them.
int32_t inflate_buffer(void* context, deflate_read_fn read, deflate_write_fn write,
                       uint8_t* leftover);

}  // namespace tavrin
