// foundation/crypto/md5.h: the MD5 digest of RFC 1321, the 16-byte checksum
// of several tables and of the backup and administration code. Same contract
// as sha256.h: caller-owned contexts, no shared state, whole 64-byte blocks
// compressed straight from the caller's data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t md5_digest_size = 16;

struct md5_context {
  uint32_t state[4];
  uint32_t count[2];   // bit count, low word first
  uint8_t buffer[64];
};

void md5_init(md5_context& context);
void md5_update(md5_context& context, const void* data, size_t length);
// Pads, writes the digest, then clears the whole context.
void md5_final(md5_context& context, uint8_t out[16]);

// One-shot digest of a byte range.
void md5(const void* data, size_t length, uint8_t out[16]);

}  // namespace tavrin
