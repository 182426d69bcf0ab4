// The padding shared by key exchange and signatures. A padded block EM of
// k = bit_length(n) / 8 - 1 bytes is a data part of k - 64 bytes (the value,
// then zeros) masked with a stream drawn from the seed, followed by the 64-byte
// seed masked with the SHA-512 of the masked data part; EM is read as a
// little-endian number, so it is always below n.
#include <cstring>

#include "foundation/crypto/public_key.h"
#include "foundation/crypto/random.h"
#include "foundation/crypto/sha512.h"
#include "foundation/program_error.h"

namespace tavrin {

static constexpr uint32_t seed_size = 64;
static constexpr uint32_t min_block_size = 96;

static void sha512_digest(const uint8_t* data, size_t length, uint8_t out[64]) {
  sha512_context context;
  sha512_init(context);
  sha512_update(context, data, length);
  sha512_final(context, out);
}

static void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; ++i) out[i] = a[i] ^ b[i];
}

// The mask is the SHA-512 of the seed repeated, the last copy cut short; every
// 64-byte slice of it is the same digest.
static void mask_stream(const uint8_t seed[seed_size], size_t length, uint8_t* out) {
  uint8_t digest[64];
  sha512_digest(seed, seed_size, digest);
  for (size_t i = 0; i < length; ++i) out[i] = digest[i % 64];
}

static uint32_t block_size_for(const bignum& n) {
  uint32_t k = bignum_bit_length(n) / 8;
  k = k > 0 ? k - 1 : 0;
  if (k < min_block_size) program_error("key padding: modulus too small");
  return k;
}

void pad_key_block(const uint8_t value[key_value_size], const bignum& n, bignum& out) {
  uint32_t k = block_size_for(n);
  uint32_t data_size = k - seed_size;
  uint8_t block[bignum_capacity];
  uint8_t mask[bignum_capacity];
  uint8_t seed[seed_size];
  uint8_t digest[64];
  for (;;) {
    std::memset(block, 0, data_size);
    std::memcpy(block, value, key_value_size);
    gen_random(seed_size, seed);
    mask_stream(seed, data_size, mask);
    xor_bytes(block, mask, block, data_size);
    sha512_digest(block, data_size, digest);
    xor_bytes(seed, digest, block + data_size, seed_size);
    if (block[k - 1] == 0) continue;
    bignum_set_bytes(k, block, out);
    if (bignum_compare(out, n) < 0) break;
  }
  std::memset(seed, 0, sizeof seed);
  std::memset(mask, 0, sizeof mask);
}

void unpad_key_block(const bignum& m, const bignum& n, uint8_t out[key_value_size]) {
  uint32_t k = block_size_for(n);
  uint32_t data_size = k - seed_size;
  uint8_t block[bignum_capacity];
  uint8_t seed[seed_size];
  uint8_t digest[64];
  bignum_to_bytes(m, k, block);
  sha512_digest(block, data_size, digest);
  xor_bytes(block + data_size, digest, seed, seed_size);
  sha512_digest(seed, seed_size, digest);  // the mask's first 64 bytes
  xor_bytes(block, digest, out, key_value_size);
  std::memset(seed, 0, sizeof seed);
  std::memset(block, 0, sizeof block);
}

void pad_key_block(const uint8_t value[key_value_size], const public_key& key, bignum& out) {
  pad_key_block(value, key.n, out);
}
void pad_key_block(const uint8_t value[key_value_size], const private_key& key, bignum& out) {
  pad_key_block(value, key.n, out);
}
void unpad_key_block(const bignum& m, const public_key& key, uint8_t out[key_value_size]) {
  unpad_key_block(m, key.n, out);
}
void unpad_key_block(const bignum& m, const private_key& key, uint8_t out[key_value_size]) {
  unpad_key_block(m, key.n, out);
}

}  // namespace tavrin
