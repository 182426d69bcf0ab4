#include "foundation/crypto/adler32.h"

#include <cstring>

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

#define ADLER_WIDE_TARGET __attribute__((target("avx512f,avx512bw")))

constexpr size_t wide_bytes = 64;

ADLER_WIDE_TARGET inline uint32_t sum_wide_lanes(__m512i v) {
  const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xf, v, 0), _mm512_maskz_extracti64x4_epi64(0xf, v, 1));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return uint32_t(_mm_cvtsi128_si32(s));
}

// A run of whole 64-byte pieces within the overflow bound.
constexpr size_t wide_run = adler_run - adler_run % wide_bytes;

// The three running sums of the 64-byte pieces: byte sums (64-bit lanes),
// the byte sums before each piece added up, and the weighted byte sums
// (32-bit lanes).
struct wide_sums {
  __m512i sums, sums_before, weighted;
};

ADLER_WIDE_TARGET inline wide_sums no_wide_sums() {
  const __m512i zero = _mm512_setzero_si512();
  return {zero, zero, zero};
}

ADLER_WIDE_TARGET inline void add_wide_piece(wide_sums& s, __m512i bytes) {
  const __m512i weights = _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                                          41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                                          60, 61, 62, 63, 64);
  s.sums_before = _mm512_add_epi32(s.sums_before, s.sums);
  s.sums = _mm512_add_epi32(s.sums, _mm512_sad_epu8(bytes, _mm512_setzero_si512()));
  s.weighted =
      _mm512_add_epi32(s.weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(bytes, weights), _mm512_set1_epi16(1)));
}

// Adds the pieces' sums to a and b, whose b already holds a times the
// pieces' whole length, and gives back the `padding` zero bytes at the end:
// zeros leave a as it is and add a to b once each.
ADLER_WIDE_TARGET inline void finish_wide_sums(const wide_sums& s, uint32_t& a, uint32_t& b, size_t padding) {
  a += sum_wide_lanes(s.sums);
  b += uint32_t(wide_bytes) * sum_wide_lanes(s.sums_before) + sum_wide_lanes(s.weighted);
  b -= a * uint32_t(padding);
}

// The sums of n bytes (n <= wide_run) added as in add_pieces, 64 at a time.
// The last piece is loaded with the bytes past n as zeros, given back from
// b at the end. The zero-extended length stays within wide_run, so the
// run's bound holds for the totals before that correction as well.
ADLER_WIDE_TARGET void add_wide_pieces(uint32_t& a, uint32_t& b, const uint8_t* p, size_t n) {
  const size_t padding = (wide_bytes - n % wide_bytes) % wide_bytes;
  b += a * uint32_t(n + padding);
  wide_sums s = no_wide_sums();
  for (size_t at = 0; at < n; at += wide_bytes) {
    const size_t left = n - at;
    const __mmask64 wanted = left >= wide_bytes ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
    add_wide_piece(s, _mm512_maskz_loadu_epi8(wanted, p + at));
  }
  finish_wide_sums(s, a, b, padding);
}

// out = in ^ mask over `length` bytes (whole 64-byte pieces, at most
// wide_run) and the sums over the first `summed` of them, of out or, with
// `input_summed`, of in (the last piece's bytes past it as zeros, given
// back from b as in add_wide_pieces), in one pass: whole loads and stores
// alone.
template <bool input_summed>
ADLER_WIDE_TARGET void add_wide_xored(uint32_t& a, uint32_t& b, const uint8_t* in, const uint8_t* mask, uint8_t* out,
                                      size_t length, size_t summed) {
  const size_t padding = length - summed;
  const __mmask64 last_summed = ~__mmask64(0) >> padding;
  b += a * uint32_t(length);
  wide_sums s = no_wide_sums();
  for (size_t at = 0; at < length; at += wide_bytes) {
    const __m512i plain = _mm512_loadu_si512(in + at);
    const __m512i xored = _mm512_xor_si512(plain, _mm512_loadu_si512(mask + at));
    _mm512_storeu_si512(out + at, xored);
    __m512i bytes = input_summed ? plain : xored;
    if (at + wide_bytes == length) bytes = _mm512_maskz_mov_epi8(last_summed, bytes);
    add_wide_piece(s, bytes);
  }
  finish_wide_sums(s, a, b, padding);
}

#undef ADLER_WIDE_TARGET

bool vector_path_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return available;
}

bool wide_path_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return available;
}

// The sums over whole runs of 64-byte pieces; the value as adler32_update
// gives it.
void update_wide(uint32_t& value, const uint8_t* p, size_t length) {
  uint32_t a = value & 0xFFFF, b = value >> 16;
  while (length > 0) {
    const size_t n = length < wide_run ? length : wide_run;
    add_wide_pieces(a, b, p, n);
    p += n;
    length -= n;
    a %= adler_modulus;
    b %= adler_modulus;
  }
  value = (b << 16) | a;
}

#endif

#ifdef TAVRIN_TEST_HOOKS
bool wide_path_refused = false;
#endif

bool takes_wide_path(size_t length) {
#if defined(__x86_64__)
#ifdef TAVRIN_TEST_HOOKS
  if (wide_path_refused) return false;
#endif
  return length >= 16 && wide_path_available();
#else
  (void)length;
  return false;
#endif
}

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
void refuse_adler32_wide_path(bool refused) { wide_path_refused = refused; }
#endif

void adler32_update(uint32_t& value, const void* data, size_t length) {
  auto p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (takes_wide_path(length)) {
    update_wide(value, p, length);
    return;
  }
#endif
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

namespace {

// Whether the one-pass form takes `length` bytes of which `summed` are summed.
bool takes_wide_xored_path(size_t length, size_t summed) {
#if defined(__x86_64__)
  return length % wide_bytes == 0 && length <= wide_run && summed <= length && summed + wide_bytes > length &&
         takes_wide_path(length);
#else
  (void)length;
  (void)summed;
  return false;
#endif
}

template <bool input_summed>
void update_xored_wide(uint32_t& value, const uint8_t* in, const uint8_t* mask, uint8_t* out, size_t length,
                       size_t summed) {
#if defined(__x86_64__)
  uint32_t a = value & 0xFFFF, b = value >> 16;
  add_wide_xored<input_summed>(a, b, in, mask, out, length, summed);
  value = (b % adler_modulus << 16) | a % adler_modulus;
#else
  (void)value, (void)in, (void)mask, (void)out, (void)length, (void)summed;
#endif
}

// Eight bytes at a time, each word read before it is written (`out` may be `in`).
void xor_bytes(const uint8_t* in, const uint8_t* mask, uint8_t* out, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word, key;
    std::memcpy(&word, in + i, 8);
    std::memcpy(&key, mask + i, 8);
    word ^= key;
    std::memcpy(out + i, &word, 8);
  }
  for (; i < length; ++i) out[i] = uint8_t(in[i] ^ mask[i]);
}

}  // namespace

void adler32_update_xor(uint32_t& value, const uint8_t* in, const uint8_t* mask, uint8_t* out, size_t length,
                        size_t summed) {
  if (takes_wide_xored_path(length, summed)) return update_xored_wide<false>(value, in, mask, out, length, summed);
  xor_bytes(in, mask, out, length);
  adler32_update(value, out, summed < length ? summed : length);
}

void adler32_update_then_xor(uint32_t& value, const uint8_t* in, const uint8_t* mask, uint8_t* out, size_t length,
                             size_t summed) {
  if (takes_wide_xored_path(length, summed)) return update_xored_wide<true>(value, in, mask, out, length, summed);
  adler32_update(value, in, summed < length ? summed : length);
  xor_bytes(in, mask, out, length);
}

}  // namespace tavrin
