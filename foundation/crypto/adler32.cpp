#include "foundation/crypto/adler32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrin {

static constexpr uint32_t adler_modulus = 65521;
// Largest run of bytes whose sums cannot overflow 32 bits before reduction
// (from reduced sums: 255 n (n + 1) / 2 + (n + 1) (65521 - 1) < 2^32). Reducing
// once per run gives the same value as reducing after every byte.
static constexpr size_t adler_run = 5552;

namespace {

// Adds n bytes (at most one run) to the unreduced sums.
inline void add_bytes(uint32_t& a, uint32_t& b, const uint8_t*& p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    a += p[0]; b += a;
    a += p[1]; b += a;
    a += p[2]; b += a;
    a += p[3]; b += a;
    a += p[4]; b += a;
    a += p[5]; b += a;
    a += p[6]; b += a;
    a += p[7]; b += a;
  }
  for (; n > 0; --n) {
    a += *p++;
    b += a;
  }
}

#if defined(__x86_64__)

#define ADLER_TARGET __attribute__((target("avx2")))

constexpr size_t vector_bytes = 32;

ADLER_TARGET inline uint32_t sum_lanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return uint32_t(_mm_cvtsi128_si32(s));
}

// Adds n bytes (a multiple of 32, at most one run) to the unreduced sums, 32
// at a time; the caller has already added n times the starting a to b. Over a
// piece of 32 bytes x0..x31, a grows by their sum and b by 32 times the bytes
// summed before the piece plus 32 x0 + 31 x1 + ... + 1 x31. Every lane holds
// a part of a total that the byte loop also reaches, so the run's overflow
// bound holds for them too.
ADLER_TARGET void add_pieces(uint32_t& a, uint32_t& b, const uint8_t*& p, size_t n) {
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                           16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;         // byte sums, in 64-bit lanes
  __m256i weighted = zero;     // weighted byte sums, 32-bit lanes
  __m256i sums_before = zero;  // the byte sums before each piece, added up
  for (; n > 0; n -= vector_bytes, p += vector_bytes) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    sums_before = _mm256_add_epi32(sums_before, sums);
    sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
  }
  b += uint32_t(vector_bytes) * sum_lanes(sums_before) + sum_lanes(weighted);
  a += sum_lanes(sums);
}

#undef ADLER_TARGET

bool vector_path_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return available;
}

#endif

}  // namespace

void adler32_update(uint32_t& value, const void* data, size_t length) {
  auto p = static_cast<const uint8_t*>(data);
  uint32_t a = value & 0xFFFF, b = value >> 16;
#if defined(__x86_64__)
  const bool vector = vector_path_available();
#endif
  while (length > 0) {
    size_t n = length < adler_run ? length : adler_run;
    length -= n;
#if defined(__x86_64__)
    if (vector && n >= vector_bytes) {
      const size_t whole = n - n % vector_bytes;
      b += a * uint32_t(whole);
      add_pieces(a, b, p, whole);
      n -= whole;
    }
#endif
    add_bytes(a, b, p, n);
    a %= adler_modulus;
    b %= adler_modulus;
  }
  value = (b << 16) | a;
}

}  // namespace tavrin
