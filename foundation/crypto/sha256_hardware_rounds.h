// foundation/crypto/sha256_hardware_rounds.h: one SHA-256 block compression
// with the processor's SHA instructions, inline, for the hardware kernels of
// this folder (sha256_hardware.cpp, sha256_ofb_hardware.cpp) only. Callers
// are compiled for at least "sha,sse4.1" and check the processor first.
#pragma once
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>

namespace tavrin::sha256_hardware {

#define SHA_ROUNDS_TARGET __attribute__((target("sha,sse4.1")))

// SHA256RNDS2 keeps the working variables as two vectors, ABEF and CDGH
// (A in the highest lane), and does two rounds per instruction with the two
// message-plus-constant words in the low lanes of its third operand.
struct sha256_lanes {
  __m128i abef;
  __m128i cdgh;
};

SHA_ROUNDS_TARGET inline sha256_lanes load_lanes(const uint32_t state[8]) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};
}

SHA_ROUNDS_TARGET inline void store_lanes(const sha256_lanes& lanes, uint32_t state[8]) {
  __m128i feba = _mm_shuffle_epi32(lanes.abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(lanes.cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Compresses the 64 bytes at data into lanes. The message schedule runs four
// words at a time: MSG1 adds sigma0, MSG2 sigma1, and the W[t-7] term is
// added in between.
SHA_ROUNDS_TARGET inline void compress_block(sha256_lanes& lanes, const uint8_t* data, const uint32_t k[64]) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i abef = lanes.abef;
  __m128i cdgh = lanes.cdgh;
  __m128i w[4];  // message words 4g..4g+3 of group g in w[g % 4]
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    if (g < 4)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
    __m128i wk = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    if (g >= 3 && g < 15) {
      // Words of group g + 1: w[(g+1)%4] already holds W[t-16] + sigma0(W[t-15]).
      __m128i& next = w[(g + 1) & 3];
      next = _mm_add_epi32(next, _mm_alignr_epi8(w[g & 3], w[(g + 3) & 3], 4));
      next = _mm_sha256msg2_epu32(next, w[g & 3]);
    }
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
    if (g >= 1 && g < 13) w[(g + 3) & 3] = _mm_sha256msg1_epu32(w[(g + 3) & 3], w[g & 3]);
  }
  lanes.abef = _mm_add_epi32(abef, lanes.abef);
  lanes.cdgh = _mm_add_epi32(cdgh, lanes.cdgh);
}

#undef SHA_ROUNDS_TARGET

}  // namespace tavrin::sha256_hardware

#endif
