// foundation/crypto/sha256.h: the SHA-256 digest of FIPS 180-4.
//
// The crypto folder holds the system's own hashes, checksums and its one
// block cipher, each bit-exact with its published standard (stored data and
// the wire format depend on that). It needs nothing below it but the byte
// helpers of foundation/bytes.h. Every function works on caller-owned
// contexts and keeps no shared state, so any thread may call any of them.
//
// A context is used as init, any number of updates, then final. Updates
// compress whole 64-byte blocks straight from the caller's data; only a
// partial block is copied into the context.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t sha256_block_size = 64;
constexpr size_t sha256_digest_size = 32;

struct sha256_context {
  uint64_t processed;   // bytes already compressed in whole blocks
  uint32_t buffered;    // bytes waiting in buffer, 0..63
  uint32_t state[8];
  uint8_t buffer[2 * sha256_block_size];  // room for the two blocks of the final padding
};

void sha256_init(sha256_context& context);
void sha256_update(sha256_context& context, const void* data, size_t length);
// Pads, writes the digest; the context must be initialised again before reuse.
void sha256_final(sha256_context& context, uint8_t out[32]);

// One-shot digest of a byte range.
void sha256(const void* data, size_t length, uint8_t out[32]);

// Compresses `blocks` whole 64-byte blocks into state (big-endian words).
void sha256_transform(uint32_t state[8], const uint8_t* data, size_t blocks);

// The 64 round constants, for the hardware kernels that compress blocks.
const uint32_t* sha256_round_constants();

// The compression uses the processor's SHA instructions where it has them
// (chosen on first use) and portable code otherwise; both give the same
// digests. True when the processor has those instructions:
bool sha256_hardware_available();
// True while sha256_transform uses them.
bool sha256_uses_hardware();
// true: the portable code from now on; false: the hardware path again where
// available. Meant for tests and benchmarks, safe at any time, also in the
// middle of a digest.
void sha256_force_portable(bool portable);

}  // namespace tavrin
