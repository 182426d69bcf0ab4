#include "foundation/crypto/aes_hardware.h"

#include <cstring>

#include "foundation/program_error.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrin::aes_hardware {

#if defined(__x86_64__)

#define AES_TARGET __attribute__((target("aes,sse4.1")))

namespace {

// Key expansion without AESKEYGENASSIST: when every column of the state holds
// the same word, ShiftRows moves nothing, so AESENCLAST of that state with
// the round constant in every column's low byte is SubWord(word) ^ Rcon in
// every column. PSHUFB makes the broadcast (and RotWord where needed).
//
// Byte masks for PSHUFB: the word at bytes 12..15 rotated by one byte (RotWord)
// or as it is, and the word at bytes 4..7 rotated (AES-192's sixth word).
AES_TARGET inline __m128i rotate_word3_mask() { return _mm_set1_epi32(0x0c0f0e0d); }
AES_TARGET inline __m128i word3_mask() { return _mm_set1_epi32(0x0f0e0d0c); }
AES_TARGET inline __m128i rotate_word1_mask() { return _mm_set1_epi32(0x04070605); }

// SubWord of the word PSHUFB picks, XORed with rcon, in every column.
AES_TARGET inline __m128i sub_word_everywhere(__m128i v, __m128i mask, uint32_t rcon) {
  return _mm_aesenclast_si128(_mm_shuffle_epi8(v, mask), _mm_set1_epi32(int(rcon)));
}

// Column i becomes the XOR of columns 0..i.
AES_TARGET inline __m128i prefix_xor(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 8));
}

inline uint32_t next_rcon(uint32_t rcon) { return ((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0)) & 0xff; }

AES_TARGET inline __m128i next_key128(__m128i k, uint32_t rcon) {
  return _mm_xor_si128(prefix_xor(k), sub_word_everywhere(k, rotate_word3_mask(), rcon));
}

AES_TARGET inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
AES_TARGET inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

AES_TARGET void expand_key_128(const uint8_t* key, uint32_t* w) {
  __m128i k = load(key);
  store(w, k);
  uint32_t rcon = 1;
  for (int r = 1; r <= 10; ++r, rcon = next_rcon(rcon)) {
    k = next_key128(k, rcon);
    store(w + 4 * r, k);
  }
}

// Six words per step: the first four from the previous four and RotWord of
// the previous sixth, the last two chained on from them.
AES_TARGET void expand_key_192(const uint8_t* key, uint32_t* w) {
  __m128i low = load(key);
  __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
  store(w, low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 4), high);
  uint32_t rcon = 1;
  for (int step = 1; step <= 8; ++step, rcon = next_rcon(rcon)) {
    low = _mm_xor_si128(prefix_xor(low), sub_word_everywhere(high, rotate_word1_mask(), rcon));
    store(w + 6 * step, low);
    if (step == 8) break;  // 52 words: the last step needs only four
    high = _mm_xor_si128(_mm_xor_si128(high, _mm_slli_si128(high, 4)), _mm_shuffle_epi32(low, 0xff));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 6 * step + 4), high);
  }
}

// Two round keys per step: the even one with RotWord and Rcon, the odd one
// with SubWord alone.
AES_TARGET void expand_key_256(const uint8_t* key, uint32_t* w) {
  __m128i even = load(key);
  __m128i odd = load(key + 16);
  store(w, even);
  store(w + 4, odd);
  uint32_t rcon = 1;
  for (int step = 1; step <= 7; ++step, rcon = next_rcon(rcon)) {
    even = _mm_xor_si128(prefix_xor(even), sub_word_everywhere(odd, rotate_word3_mask(), rcon));
    store(w + 8 * step, even);
    if (step == 7) break;  // 60 words
    odd = _mm_xor_si128(prefix_xor(odd), sub_word_everywhere(even, word3_mask(), 0));
    store(w + 8 * step + 4, odd);
  }
}

// Encrypts `lanes` blocks side by side, each under itself: the schedule is
// made one round ahead of its use and never stored. Independent lanes keep
// the AES unit busy while one lane waits on its key.
template <int lanes>
AES_TARGET inline void encrypt_lanes_under_themselves(const uint8_t* in, uint8_t* out) {
  __m128i key[lanes], state[lanes];
  for (int i = 0; i < lanes; ++i) {
    key[i] = load(in + 16 * i);
    state[i] = _mm_setzero_si128();  // the block XOR its own first round key
  }
  uint32_t rcon = 1;
#pragma GCC unroll 10
  for (int r = 1; r < 10; ++r, rcon = next_rcon(rcon)) {
    for (int i = 0; i < lanes; ++i) {
      key[i] = next_key128(key[i], rcon);
      state[i] = _mm_aesenc_si128(state[i], key[i]);
    }
  }
  for (int i = 0; i < lanes; ++i) {
    key[i] = next_key128(key[i], rcon);
    store(out + 16 * i, _mm_aesenclast_si128(state[i], key[i]));
  }
}

// The same with four blocks in each 512-bit register (VAES): the
// instructions work on each 128-bit lane as the narrow ones do on one block.
#define AES_WIDE_TARGET __attribute__((target("aes,sse4.1,vaes,avx512f,avx512bw")))

// The prefix XOR's second step and the SubWord term in one three-way XOR
// (VPTERNLOG, table 0x96): the vector units are what the rounds wait on.
AES_WIDE_TARGET inline __m512i wide_next_key128(__m512i k, uint32_t rcon) {
  const __m512i rotated = _mm512_shuffle_epi8(k, _mm512_set1_epi32(0x0c0f0e0d));
  const __m512i sub = _mm512_aesenclast_epi128(rotated, _mm512_set1_epi32(int(rcon)));
  const __m512i half = _mm512_xor_si512(k, _mm512_bslli_epi128(k, 4));
  return _mm512_ternarylogic_epi32(half, _mm512_bslli_epi128(half, 8), sub, 0x96);
}

// 4 x `registers` blocks, each given as its key.
template <int registers>
AES_WIDE_TARGET inline void encrypt_wide_keys(__m512i (&key)[registers], uint8_t* out) {
  __m512i state[registers];
  for (int i = 0; i < registers; ++i) state[i] = _mm512_setzero_si512();
  uint32_t rcon = 1;
#pragma GCC unroll 10
  for (int r = 1; r < 10; ++r, rcon = next_rcon(rcon)) {
    for (int i = 0; i < registers; ++i) {
      key[i] = wide_next_key128(key[i], rcon);
      state[i] = _mm512_aesenc_epi128(state[i], key[i]);
    }
  }
  for (int i = 0; i < registers; ++i) {
    key[i] = wide_next_key128(key[i], rcon);
    _mm512_storeu_si512(out + 64 * i, _mm512_aesenclast_epi128(state[i], key[i]));
  }
}

template <int registers>
AES_WIDE_TARGET inline void encrypt_wide_under_themselves(const uint8_t* in, uint8_t* out) {
  __m512i key[registers];
  for (int i = 0; i < registers; ++i) key[i] = _mm512_loadu_si512(in + 64 * i);
  encrypt_wide_keys<registers>(key, out);
}

// Whole groups of 32 blocks; returns the blocks done.
AES_WIDE_TARGET size_t encrypt_wide_groups(const uint8_t* in, uint8_t* out, size_t blocks) {
  constexpr size_t group = 32;
  size_t done = 0;
  for (; blocks - done >= group; done += group) encrypt_wide_under_themselves<8>(in + 16 * done, out + 16 * done);
  return done;
}

// Whole groups of 32 counter blocks (encrypt_counters_under_themselves),
// each block made in its register: in 64-bit lanes a block is the pattern's
// low word with the counter's low half above it, then the counter's high
// half below the pattern's high word.
AES_WIDE_TARGET size_t encrypt_wide_counter_groups(const uint8_t pattern[16], uint64_t first, uint64_t step,
                                                   uint8_t* out, size_t blocks) {
  constexpr int registers = 8;
  constexpr size_t group = 4 * registers;
  uint64_t words[2];
  std::memcpy(words, pattern, 16);
  const int64_t low = int64_t(words[0] & 0xffffffffu), high = int64_t(words[1] & 0xffffffff00000000u);
  const __m512i kept = _mm512_set_epi64(high, low, high, low, high, low, high, low);
  // The counters of a register's four blocks, each in both lanes of its block.
  const int64_t c0 = int64_t(first), c1 = int64_t(first + step), c2 = int64_t(first + 2 * step),
                c3 = int64_t(first + 3 * step);
  __m512i counters = _mm512_set_epi64(c3, c3, c2, c2, c1, c1, c0, c0);
  const __m512i register_step = _mm512_set1_epi64(int64_t(step * 4));
  size_t done = 0;
  for (; blocks - done >= group; done += group) {
    __m512i key[registers];
    for (int i = 0; i < registers; ++i) {
      key[i] = _mm512_ternarylogic_epi64(kept, _mm512_maskz_slli_epi64(0x55, counters, 32),
                                         _mm512_maskz_srli_epi64(0xaa, counters, 32), 0xfe);
      counters = _mm512_add_epi64(counters, register_step);
    }
    encrypt_wide_keys<registers>(key, out + 16 * done);
  }
  return done;
}

#undef AES_WIDE_TARGET

bool wide_available() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("vaes") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw");
  }();
  return wide;
}

}  // namespace

bool available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("sse4.1");
}

AES_TARGET void expand_key(const uint8_t* key, size_t key_length, uint32_t* round_keys) {
  if (key_length == 16) {
    expand_key_128(key, round_keys);
  } else if (key_length == 24) {
    expand_key_192(key, round_keys);
  } else {
    expand_key_256(key, round_keys);
  }
}

// One block, with the round count known at compile time so that the rounds
// unroll into straight code.
template <uint32_t rounds>
AES_TARGET inline void encrypt_rounds(const uint8_t in[16], uint8_t out[16], const uint32_t* round_keys) {
  __m128i s = _mm_xor_si128(load(in), load(round_keys));
#pragma GCC unroll 14
  for (uint32_t r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, load(round_keys + 4 * r));
  store(out, _mm_aesenclast_si128(s, load(round_keys + 4 * rounds)));
}

template <uint32_t rounds>
AES_TARGET inline void decrypt_rounds(const uint8_t in[16], uint8_t out[16], const uint32_t* round_keys) {
  __m128i s = _mm_xor_si128(load(in), load(round_keys + 4 * rounds));
#pragma GCC unroll 14
  for (uint32_t r = rounds - 1; r > 0; --r) s = _mm_aesdec_si128(s, load(round_keys + 4 * r));
  store(out, _mm_aesdeclast_si128(s, load(round_keys)));
}

AES_TARGET void encrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* round_keys,
                        uint32_t rounds) {
  if (rounds == 10) {
    encrypt_rounds<10>(in, out, round_keys);
  } else if (rounds == 12) {
    encrypt_rounds<12>(in, out, round_keys);
  } else {
    encrypt_rounds<14>(in, out, round_keys);
  }
}

// The key stream block stays in a register and the round keys in others, so
// each block costs the rounds' latency and nothing more.
template <uint32_t rounds>
AES_TARGET inline void ofb_xor_rounds(uint8_t stream_io[16], uint8_t* data, size_t length,
                                      const uint32_t* round_keys) {
  __m128i keys[rounds + 1];
  for (uint32_t r = 0; r <= rounds; ++r) keys[r] = load(round_keys + 4 * r);
  __m128i stream = load(stream_io);
  size_t done = 0;
  for (; done < length; done += 16) {
    stream = _mm_xor_si128(stream, keys[0]);
#pragma GCC unroll 14
    for (uint32_t r = 1; r < rounds; ++r) stream = _mm_aesenc_si128(stream, keys[r]);
    stream = _mm_aesenclast_si128(stream, keys[rounds]);
    if (length - done < 16) break;
    store(data + done, _mm_xor_si128(load(data + done), stream));
  }
  store(stream_io, stream);
  for (size_t i = 0; done + i < length; ++i) data[done + i] ^= stream_io[i];
}

AES_TARGET void ofb_xor(uint8_t iv[16], uint8_t* data, size_t length,
                        const uint32_t* round_keys, uint32_t rounds) {
  if (rounds == 10) {
    ofb_xor_rounds<10>(iv, data, length, round_keys);
  } else if (rounds == 12) {
    ofb_xor_rounds<12>(iv, data, length, round_keys);
  } else {
    ofb_xor_rounds<14>(iv, data, length, round_keys);
  }
}

AES_TARGET void make_decrypt_schedule(uint32_t* round_keys, uint32_t rounds) {
  for (uint32_t r = 1; r < rounds; ++r) store(round_keys + 4 * r, _mm_aesimc_si128(load(round_keys + 4 * r)));
}

AES_TARGET void decrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* round_keys,
                        uint32_t rounds) {
  if (rounds == 10) {
    decrypt_rounds<10>(in, out, round_keys);
  } else if (rounds == 12) {
    decrypt_rounds<12>(in, out, round_keys);
  } else {
    decrypt_rounds<14>(in, out, round_keys);
  }
}

size_t encrypt_counters_under_themselves(const uint8_t pattern[16], uint64_t first, uint64_t step, uint8_t* out,
                                         size_t blocks) {
  return wide_available() ? encrypt_wide_counter_groups(pattern, first, step, out, blocks) : 0;
}

AES_TARGET void encrypt_under_itself(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (wide_available()) {
    const size_t done = encrypt_wide_groups(in, out, blocks);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  constexpr int lanes = 8;
  for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes)
    encrypt_lanes_under_themselves<lanes>(in, out);
  for (; blocks > 0; --blocks, in += 16, out += 16) encrypt_lanes_under_themselves<1>(in, out);
}

#undef AES_TARGET

#else  // not x86-64: the portable code is the only path

bool available() { return false; }

namespace {
[[noreturn]] void missing() { program_error("aes: no AES instructions"); }
}  // namespace

void expand_key(const uint8_t*, size_t, uint32_t*) { missing(); }
void encrypt(const uint8_t*, uint8_t*, const uint32_t*, uint32_t) { missing(); }
void ofb_xor(uint8_t*, uint8_t*, size_t, const uint32_t*, uint32_t) { missing(); }
void make_decrypt_schedule(uint32_t*, uint32_t) { missing(); }
void decrypt(const uint8_t*, uint8_t*, const uint32_t*, uint32_t) { missing(); }
void encrypt_under_itself(const uint8_t*, uint8_t*, size_t) { missing(); }
size_t encrypt_counters_under_themselves(const uint8_t*, uint64_t, uint64_t, uint8_t*, size_t) { return 0; }

#endif

}  // namespace tavrin::aes_hardware
