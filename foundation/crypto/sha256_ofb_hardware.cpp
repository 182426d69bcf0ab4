/*
 * Runs SHA-256 compression and AES output feedback over the same 64-byte blocks with processor
 * instructions. The entry point turns the run-time round count and order into template arguments;
 * the chosen kernel then carries the digest state and the key stream in local vectors across the
 * blocks and stores both at the end. Off x86-64 the availability query answers false and the entry
 * point reports a program error.
 */
#include "foundation/crypto/sha256_ofb_hardware.h"

#include "foundation/crypto/sha256_hardware_rounds.h"
#include "foundation/program_error.h"

namespace tavrin::sha256_ofb_hardware {

#if defined(__x86_64__)

#define SHA_AES_TARGET __attribute__((target("sha,aes,sse4.1")))

bool available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("aes") &&
         __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

namespace {

// Both parameters are compile-time constants, so the round loop has a fixed length to unroll and
// the order test costs nothing per block.
template <uint32_t rounds, bool hash_first>
SHA_AES_TARGET void run(uint32_t state[8], uint8_t* data, size_t blocks, const uint32_t k[64],
                        const uint32_t* round_keys, uint8_t stream_io[16]) {
  // A schedule holds one more key than it has rounds, four words each: 10 rounds read 44 words.
  __m128i keys[rounds + 1];
  for (uint32_t r = 0; r <= rounds; ++r)
    keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 4 * r));
  __m128i stream = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream_io));
  sha256_hardware::sha256_lanes lanes = sha256_hardware::load_lanes(state);
  for (; blocks > 0; --blocks, data += 64) {
    // The XOR below overwrites data in place, so a digest of the earlier bytes has to be taken
    // first.
    if (hash_first) sha256_hardware::compress_block(lanes, data, k);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      // The cipher's input is its own last output, never the data, so the same code encrypts and
      // decrypts.
      stream = _mm_xor_si128(stream, keys[0]);
#pragma GCC unroll 14
      for (uint32_t r = 1; r < rounds; ++r) stream = _mm_aesenc_si128(stream, keys[r]);
      stream = _mm_aesenclast_si128(stream, keys[rounds]);
      __m128i* at = reinterpret_cast<__m128i*>(data + 16 * i);
      _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), stream));
    }
    if (!hash_first) sha256_hardware::compress_block(lanes, data, k);
  }
  sha256_hardware::store_lanes(lanes, state);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(stream_io), stream);
}

template <uint32_t rounds>
void run_in_order(uint32_t state[8], uint8_t* data, size_t blocks, const uint32_t k[64],
                  const uint32_t* round_keys, uint8_t stream[16], bool hash_first) {
  if (hash_first)
    run<rounds, true>(state, data, blocks, k, round_keys, stream);
  else
    run<rounds, false>(state, data, blocks, k, round_keys, stream);
}

}  // namespace

void hash_and_xor(uint32_t state[8], uint8_t* data, size_t blocks, const uint32_t k[64],
                  const uint32_t* round_keys, uint32_t rounds, uint8_t stream[16], bool hash_first) {
  if (rounds == 10) {
    run_in_order<10>(state, data, blocks, k, round_keys, stream, hash_first);
  } else if (rounds == 12) {
    run_in_order<12>(state, data, blocks, k, round_keys, stream, hash_first);
  } else {
    // Any count other than 10 or 12 is run as 14.
    run_in_order<14>(state, data, blocks, k, round_keys, stream, hash_first);
  }
}

#undef SHA_AES_TARGET

#else  // not x86-64: the portable code is the only path

bool available() { return false; }

void hash_and_xor(uint32_t*, uint8_t*, size_t, const uint32_t*, const uint32_t*, uint32_t, uint8_t*,
                  bool) {
  program_error("sha256_ofb: no SHA or AES instructions");
}

#endif

}  // namespace tavrin::sha256_ofb_hardware
