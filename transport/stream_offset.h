// transport/stream_offset.h: serial order of stream offsets.
//
// Stream offsets are u32 byte positions that wrap modulo 2^32; two offsets
// are ordered by the shorter way round the circle, so a stream that passes
// 4294967295 keeps its order as long as no two live offsets lie 2^31 or
// more apart. Pure functions; any thread.
#pragma once
#include <cstdint>

namespace tavrin {

// a <= b: (b - a) mod 2^32 <= 2^31 - 1.
constexpr bool offset_le(uint32_t a, uint32_t b) { return uint32_t(b - a) <= 2147483647u; }
// a < b: (b - 1 - a) mod 2^32 <= 2^31 - 1.
constexpr bool offset_lt(uint32_t a, uint32_t b) { return uint32_t(b - 1 - a) <= 2147483647u; }

}  // namespace tavrin
