// foundation/crypto/adler32.h: the RFC 1950 Adler-32 checksum.
// Every caller starts from the value 1. The transport's frame checksum and the
// database's block checksum are built on it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr uint32_t adler32_start = 1;

// value = (b << 16) | a, updated over the bytes.
void adler32_update(uint32_t& value, const void* data, size_t length);
// out[i] = in[i] ^ mask[i] for each of the `length` bytes, and the value
// updated over the first `summed` bytes of out (at most `length`), in one
// pass where it can (a length of whole 64-byte pieces, the bytes not
// summed within the last). `out` may be `in`; neither may overlap `mask`.
void adler32_update_xor(uint32_t& value, const uint8_t* in, const uint8_t* mask, uint8_t* out, size_t length,
                        size_t summed);
// The same with the value updated over the first `summed` bytes of `in`,
// as they were before the XOR (which matters when `out` is `in`).
void adler32_update_then_xor(uint32_t& value, const uint8_t* in, const uint8_t* mask, uint8_t* out, size_t length,
                             size_t summed);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: while refused, the sums take 32-byte vectors (or bytes) even
// where 64-byte ones could be had.
void refuse_adler32_wide_path(bool refused);
#endif

}  // namespace tavrin
