// foundation/crypto/sha512.h: the SHA-512 digest of FIPS 180-4, used inside
// the public-key operations. Same contract as sha256.h: caller-owned contexts,
// no shared state, whole 128-byte blocks compressed straight from the
// caller's data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t sha512_block_size = 128;
constexpr size_t sha512_digest_size = 64;

struct sha512_context {
  uint64_t processed_high;  // 128-bit count of bytes compressed in whole blocks,
  uint64_t processed_low;   // high and low halves
  uint32_t buffered;        // bytes waiting in buffer, 0..127
  uint64_t state[8];
  uint8_t buffer[2 * sha512_block_size];  // room for the two blocks of the final padding
};

// Compresses `blocks` whole 128-byte blocks, read as big-endian u64 words.
void sha512_transform(uint64_t state[8], const uint8_t* data, size_t blocks);

void sha512_init(sha512_context& context);
void sha512_update(sha512_context& context, const void* data, size_t length);
// Pads with a 128-bit big-endian bit length and writes the digest; the
// context must be initialised again before reuse.
void sha512_final(sha512_context& context, uint8_t out[64]);

// One-shot digest of a byte range.
void sha512(const void* data, size_t length, uint8_t out[64]);

}  // namespace tavrin
