/*
 * Runs AES on 16-byte blocks, either through the processor's instructions or through table
 * lookups. Functions that work on a caller's schedule check the key length or round count, then
 * branch on one shared atomic choice of path, made on first use and replaced by
 * aes_force_portable. A caller expands a key into a schedule and then encrypts blocks or makes key
 * stream with it; decryption needs the schedule converted exactly once in between. The two
 * functions that encrypt blocks under themselves skip the caller's schedule and derive a fresh
 * AES-128 key from each block. The tables are compile-time constants, so no set-up call is needed.
 */
#include "foundation/crypto/aes.h"

#include <array>
#include <atomic>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/aes_hardware.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

// ---- Tables, built at compile time from the S-box of FIPS-197 ----

constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

constexpr uint8_t round_constants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The S-box is a permutation, so each of the 256 slots is written exactly once; sbox[0] is 0x63,
// for example, so t[0x63] becomes 0.
constexpr std::array<uint8_t, 256> make_inverse_sbox() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[sbox[i]] = uint8_t(i);
  return t;
}
alignas(64) constexpr std::array<uint8_t, 256> inverse_sbox = make_inverse_sbox();

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    // Doubling a drops its top bit, and XORing 0x1b in its place reduces by the polynomial: 0x80
    // doubled gives 0x1b. For gf_mul(0x57, 0x13), p takes 0x57, 0xae and 0x07 at bits 0, 1 and 4,
    // giving 0xfe.
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return p;
}

// The table builders pass n = 0 for k = 0, where x >> 32 would be undefined and so rejected in a
// constant expression.
constexpr uint32_t rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// A column word holds row 0 in its low byte (little-endian order).
constexpr uint32_t column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  // Each byte is widened before its shift; left as a promoted int, an r3 of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

using word_table = std::array<std::array<uint32_t, 256>, 4>;

// encrypt[k][x]: MixColumns of S(x) entering at row k, i.e. the column
// (2s, s, s, 3s) rotated down by k rows.
constexpr word_table make_encrypt_tables() {
  word_table t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = sbox[x];
    // For x = 0, s is 0x63, 2s is 0xc6 and 3s is 0xa5, so the word is 0xa56363c6 and the k = 1
    // entry is 0x6363c6a5. Rotating the word left by 8 bits moves each byte one row down.
    uint32_t w = column(gf_mul(s, 2), s, s, gf_mul(s, 3));
    for (int k = 0; k < 4; ++k) t[k][x] = rotl(w, 8 * k);
  }
  return t;
}

// decrypt[k][x]: InvMixColumns of InvS(x) entering at row k, i.e. the
// column (14s, 9s, 13s, 11s) rotated down by k rows.
constexpr word_table make_decrypt_tables() {
  word_table t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = inverse_sbox[x];
    // For x = 0, s is 0x52 and the word is 0x50a7f451. The inverse S-box is already folded in, so
    // these entries suit state bytes and not round keys.
    uint32_t w = column(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11));
    for (int k = 0; k < 4; ++k) t[k][x] = rotl(w, 8 * k);
  }
  return t;
}

// inverse_mix[k][x]: InvMixColumns of byte x entering at row k, for the
// decryption schedule.
constexpr word_table make_inverse_mix_tables() {
  word_table t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = uint8_t(x);
    // No S-box is applied here, since round keys need the column mixing alone. For x = 1 the word
    // is 0x0b0d090e.
    uint32_t w = column(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11));
    for (int k = 0; k < 4; ++k) t[k][x] = rotl(w, 8 * k);
  }
  return t;
}

alignas(64) constexpr word_table encrypt_tables = make_encrypt_tables();
alignas(64) constexpr word_table decrypt_tables = make_decrypt_tables();
alignas(64) constexpr word_table inverse_mix_tables = make_inverse_mix_tables();

inline uint32_t byte0(uint32_t w) { return w & 0xff; }
inline uint32_t byte1(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t byte2(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t byte3(uint32_t w) { return w >> 24; }

inline uint32_t sub_word(uint32_t w) {
  return column(sbox[byte0(w)], sbox[byte1(w)], sbox[byte2(w)], sbox[byte3(w)]);
}

// The table rounds rely on this check: portable_encrypt leaves its loop only when an even number
// equals the round count, so an odd count would never stop it, and a count above 14 would read
// past the 60 words of a schedule.
void check_rounds(uint32_t rounds) {
  if (rounds != 10 && rounds != 12 && rounds != 14) program_error("aes: round count is not 10, 12 or 14");
}

// -1 until the first call looks at the processor, then 1 for the AES
// instructions, 0 for the tables. Racing first calls store the same answer.
std::atomic<int> hardware_choice{-1};

// Relaxed order is enough because the stored number is all that threads share; no other data is
// published through it.
bool use_hardware() {
  int choice = hardware_choice.load(std::memory_order_relaxed);
  if (choice < 0) {
    choice = aes_hardware::available() ? 1 : 0;
    hardware_choice.store(choice, std::memory_order_relaxed);
  }
  return choice == 1;
}

// Declared here because the public functions call them before their definitions. The unnamed
// namespace reopened further down is the same one, so the signatures must stay identical in both
// places.
void portable_expand_key(const uint8_t* key, uint32_t nk, uint32_t rounds, uint32_t* w);
void portable_encrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* rk, uint32_t rounds);
void portable_make_decrypt_schedule(uint32_t* round_keys, uint32_t rounds);
void portable_decrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* rk, uint32_t rounds);

}  // namespace

// Asks the processor itself, so the answer does not change when the portable code is forced;
// aes_uses_hardware reports the current choice instead, and makes it if none has been made.
bool aes_hardware_available() { return aes_hardware::available(); }

bool aes_uses_hardware() { return use_hardware(); }

void aes_force_portable(bool portable) {
  // Asking for hardware where there is none still stores 0. The value -1 is not put back, so
  // use_hardware does not look at the processor again after this.
  hardware_choice.store(!portable && aes_hardware::available() ? 1 : 0, std::memory_order_relaxed);
}

void aes_expand_key(const uint8_t* key, size_t key_length, aes_schedule& schedule) {
  if (key_length != 16 && key_length != 24 && key_length != 32)
    program_error("aes: key length is not 16, 24 or 32 bytes");
  // Expansion writes only the words its round count needs, 44 of 60 for a 16-byte key, so the rest
  // are cleared here. The key must not lie inside the schedule, as it is read after this.
  std::memset(&schedule, 0, sizeof schedule);
  const uint32_t nk = uint32_t(key_length / 4);
  // 16, 24 and 32 bytes give nk = 4, 6 and 8, hence 10, 12 and 14 rounds.
  schedule.rounds = nk + 6;
  if (use_hardware()) {
    aes_hardware::expand_key(key, key_length, schedule.round_keys);
  } else {
    portable_expand_key(key, nk, schedule.rounds, schedule.round_keys);
  }
}

// The rounds argument must be the count the schedule was expanded for. The check accepts any of
// the three legal counts and does not compare it with schedule.rounds.
void aes_encrypt_with_schedule(const uint8_t in[16], uint8_t out[16], const aes_schedule& schedule,
                               uint32_t rounds) {
  check_rounds(rounds);
  if (use_hardware()) {
    aes_hardware::encrypt(in, out, schedule.round_keys, rounds);
  } else {
    portable_encrypt(in, out, schedule.round_keys, rounds);
  }
}

void aes_ofb_xor(const aes_schedule& schedule, uint8_t stream[16], uint8_t* data, size_t length) {
  check_rounds(schedule.rounds);
  if (use_hardware()) {
    aes_hardware::ofb_xor(stream, data, length, schedule.round_keys, schedule.rounds);
    return;
  }
  // Each pass encrypts the previous key stream block in place. A length of 20 makes two blocks and
  // uses 4 bytes of the second; the other 12 are dropped, as a later call starts with a new block.
  // Continuing a stream therefore needs earlier lengths that are multiples of 16. A length of 0
  // leaves stream as it was.
  for (size_t done = 0; done < length; done += 16) {
    portable_encrypt(stream, stream, schedule.round_keys, schedule.rounds);
    for (size_t i = 0; i < 16 && done + i < length; ++i) data[done + i] ^= stream[i];
  }
}

// Here out comes before in, the reverse of aes_encrypt_with_schedule, and the types would not
// catch every swap.
void aes_encrypt_block(uint8_t out[16], const uint8_t in[16], const uint8_t* key, size_t key_length) {
  aes_schedule schedule;
  aes_expand_key(key, key_length, schedule);
  aes_encrypt_with_schedule(in, out, schedule, schedule.rounds);
}

// Apply this once per expanded key: a second call would mix the inner round keys again, and the
// result would match neither direction.
void aes_make_decrypt_schedule(aes_schedule& schedule) {
  check_rounds(schedule.rounds);
  if (use_hardware()) {
    aes_hardware::make_decrypt_schedule(schedule.round_keys, schedule.rounds);
  } else {
    portable_make_decrypt_schedule(schedule.round_keys, schedule.rounds);
  }
}

void aes_decrypt_with_schedule(const uint8_t in[16], uint8_t out[16],
                               const aes_schedule& decrypt_schedule, uint32_t rounds) {
  check_rounds(rounds);
  if (use_hardware()) {
    aes_hardware::decrypt(in, out, decrypt_schedule.round_keys, rounds);
  } else {
    portable_decrypt(in, out, decrypt_schedule.round_keys, rounds);
  }
}

void decrypt_frame_header(uint8_t out[16], const uint8_t in[16], const uint8_t* key,
                          size_t key_length) {
  aes_schedule schedule;
  aes_expand_key(key, key_length, schedule);
  // The conversion has to come between expansion and decryption, because the decrypt rounds expect
  // inner round keys that are already mixed.
  aes_make_decrypt_schedule(schedule);
  aes_decrypt_with_schedule(in, out, schedule, schedule.rounds);
}

void aes128_encrypt_under_itself(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (use_hardware()) {
    aes_hardware::encrypt_under_itself(in, out, blocks);
    return;
  }
  // Left uncleared on purpose of use: ten rounds write words 0 to 43 and the encryption reads just
  // those, while schedule.rounds is not read. Each block is fully read, as key and as input,
  // before its output is stored, which lets in equal out.
  aes_schedule schedule;
  for (size_t i = 0; i < blocks; ++i) {
    portable_expand_key(in + 16 * i, 4, 10, schedule.round_keys);
    portable_encrypt(in + 16 * i, out + 16 * i, schedule.round_keys, 10);
  }
}

void aes128_encrypt_counters_under_themselves(const uint8_t pattern[16], uint64_t first, uint64_t step,
                                              uint8_t* out, size_t blocks) {
  // The hardware path may finish only a leading run of blocks, or none, and returns how many; the
  // loop below carries on from there.
  const size_t done =
      use_hardware() ? aes_hardware::encrypt_counters_under_themselves(pattern, first, step, out, blocks) : 0;
  for (size_t i = done; i < blocks; ++i) {
    uint8_t* block = out + 16 * i;
    std::memcpy(block, pattern, 4);
    // The index i counts from the start of the whole request, so counters run on without a gap:
    // with first = 5, step = 3 and 32 blocks done, block 32 gets 5 + 96 = 101.
    put_u64le(block + 4, first + uint64_t(i) * step);
    std::memcpy(block + 12, pattern + 12, 4);
  }
  // The remaining blocks now lie in out as plain input and are encrypted in place. With none left
  // the count is 0 and nothing is touched.
  aes128_encrypt_under_itself(out + 16 * done, out + 16 * done, blocks - done);
}

// ---- The portable table code ----

namespace {

void portable_expand_key(const uint8_t* key, uint32_t nk, uint32_t rounds, uint32_t* w) {
  for (uint32_t i = 0; i < nk; ++i) w[i] = get_u32le(key + 4 * i);
  const uint32_t total = 4 * (rounds + 1);
  for (uint32_t i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    // The first word of each group of nk gets the rotation, the S-box and a round constant, which
    // lands in the low byte, row 0. The constant's index peaks at 9 for nk = 4 (i = 40), 7 for nk
    // = 6 (i = 48) and 6 for nk = 8 (i = 56), within the table of ten.
    if (i % nk == 0) {
      // RotWord moves row 1 to row 0: a right rotation of the little-endian word.
      t = sub_word((t >> 8) | (t << 24)) ^ round_constants[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      // Reached for 32-byte keys alone, halfway through each group of eight (i = 12, 20 and so
      // on), with neither rotation nor constant.
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// One lookup per state byte does SubBytes and MixColumns together, and the choice of source column
// does ShiftRows. The whole input is loaded before anything is stored, so in and out may be the
// same.
void portable_encrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* rk, uint32_t rounds) {
  const auto& t0 = encrypt_tables[0];
  const auto& t1 = encrypt_tables[1];
  const auto& t2 = encrypt_tables[2];
  const auto& t3 = encrypt_tables[3];
  uint32_t s0 = get_u32le(in) ^ rk[0];
  uint32_t s1 = get_u32le(in + 4) ^ rk[1];
  uint32_t s2 = get_u32le(in + 8) ^ rk[2];
  uint32_t s3 = get_u32le(in + 12) ^ rk[3];
  // Column j of the next state takes row r from column j + r (ShiftRows).
#define AES_ENCRYPT_ROUND(d0, d1, d2, d3, a0, a1, a2, a3, k)                                        \
  d0 = t0[byte0(a0)] ^ t1[byte1(a1)] ^ t2[byte2(a2)] ^ t3[byte3(a3)] ^ (k)[0];                     \
  d1 = t0[byte0(a1)] ^ t1[byte1(a2)] ^ t2[byte2(a3)] ^ t3[byte3(a0)] ^ (k)[1];                     \
  d2 = t0[byte0(a2)] ^ t1[byte1(a3)] ^ t2[byte2(a0)] ^ t3[byte3(a1)] ^ (k)[2];                     \
  d3 = t0[byte0(a3)] ^ t1[byte1(a0)] ^ t2[byte2(a1)] ^ t3[byte3(a2)] ^ (k)[3]
  // Each new column draws on all four old ones, so a round cannot overwrite its source; the state
  // alternates between s and u.
  uint32_t u0, u1, u2, u3;
  // Rounds in pairs; the last pair stops before the final round.
  for (uint32_t r = 1;; r += 2) {
    AES_ENCRYPT_ROUND(u0, u1, u2, u3, s0, s1, s2, s3, rk + 4 * r);
    // With 10 rounds, r runs 1, 3, 5, 7, 9 and the loop ends after round 9. Since the count is
    // even, the state is then in u, where the final round reads it.
    if (r + 1 == rounds) break;
    AES_ENCRYPT_ROUND(s0, s1, s2, s3, u0, u1, u2, u3, rk + 4 * (r + 1));
  }
#undef AES_ENCRYPT_ROUND
  // The final round has no MixColumns, so it uses the bare S-box in place of the tables.
  const uint32_t* k = rk + 4 * rounds;
  put_u32le(out, column(sbox[byte0(u0)], sbox[byte1(u1)], sbox[byte2(u2)], sbox[byte3(u3)]) ^ k[0]);
  put_u32le(out + 4, column(sbox[byte0(u1)], sbox[byte1(u2)], sbox[byte2(u3)], sbox[byte3(u0)]) ^ k[1]);
  put_u32le(out + 8, column(sbox[byte0(u2)], sbox[byte1(u3)], sbox[byte2(u0)], sbox[byte3(u1)]) ^ k[2]);
  put_u32le(out + 12, column(sbox[byte0(u3)], sbox[byte1(u0)], sbox[byte2(u1)], sbox[byte3(u2)]) ^ k[3]);
}

void portable_make_decrypt_schedule(uint32_t* round_keys, uint32_t rounds) {
  // For 10 rounds this covers words 4 to 39. The first and last round keys stay as they are
  // because no column mixing stands between them and the state; the inner ones change because
  // InvMixColumns is linear and can be applied to state and key separately.
  for (uint32_t i = 4; i < 4 * rounds; ++i) {
    uint32_t w = round_keys[i];
    round_keys[i] = inverse_mix_tables[0][byte0(w)] ^ inverse_mix_tables[1][byte1(w)] ^
                    inverse_mix_tables[2][byte2(w)] ^ inverse_mix_tables[3][byte3(w)];
  }
}

// The equivalent inverse cipher walks the round keys from the last to the first.
void portable_decrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* rk, uint32_t rounds) {
  const auto& t0 = decrypt_tables[0];
  const auto& t1 = decrypt_tables[1];
  const auto& t2 = decrypt_tables[2];
  const auto& t3 = decrypt_tables[3];
  const uint32_t* k = rk + 4 * rounds;
  uint32_t s0 = get_u32le(in) ^ k[0];
  uint32_t s1 = get_u32le(in + 4) ^ k[1];
  uint32_t s2 = get_u32le(in + 8) ^ k[2];
  uint32_t s3 = get_u32le(in + 12) ^ k[3];
  // Column j of the next state takes row r from column j - r (InvShiftRows).
#define AES_DECRYPT_ROUND(d0, d1, d2, d3, a0, a1, a2, a3, k)                                        \
  d0 = t0[byte0(a0)] ^ t1[byte1(a3)] ^ t2[byte2(a2)] ^ t3[byte3(a1)] ^ (k)[0];                     \
  d1 = t0[byte0(a1)] ^ t1[byte1(a0)] ^ t2[byte2(a3)] ^ t3[byte3(a2)] ^ (k)[1];                     \
  d2 = t0[byte0(a2)] ^ t1[byte1(a1)] ^ t2[byte2(a0)] ^ t3[byte3(a3)] ^ (k)[2];                     \
  d3 = t0[byte0(a3)] ^ t1[byte1(a2)] ^ t2[byte2(a1)] ^ t3[byte3(a0)] ^ (k)[3]
  uint32_t u0, u1, u2, u3;
  // With 10 rounds the pairs are 9 and 8, 7 and 6, down to round 1 alone, which leaves the state
  // in u. The test for r == 1 must come before the step, as r is unsigned and would wrap.
  for (uint32_t r = rounds - 1;; r -= 2) {
    AES_DECRYPT_ROUND(u0, u1, u2, u3, s0, s1, s2, s3, rk + 4 * r);
    if (r == 1) break;
    AES_DECRYPT_ROUND(s0, s1, s2, s3, u0, u1, u2, u3, rk + 4 * (r - 1));
  }
#undef AES_DECRYPT_ROUND
  // The last step undoes the S-box without mixing and uses round key 0, which the decryption
  // schedule leaves unmixed.
  const auto& is = inverse_sbox;
  put_u32le(out, column(is[byte0(u0)], is[byte1(u3)], is[byte2(u2)], is[byte3(u1)]) ^ rk[0]);
  put_u32le(out + 4, column(is[byte0(u1)], is[byte1(u0)], is[byte2(u3)], is[byte3(u2)]) ^ rk[1]);
  put_u32le(out + 8, column(is[byte0(u2)], is[byte1(u1)], is[byte2(u0)], is[byte3(u3)]) ^ rk[2]);
  put_u32le(out + 12, column(is[byte0(u3)], is[byte1(u2)], is[byte2(u1)], is[byte3(u0)]) ^ rk[3]);
}

}  // namespace

}  // namespace tavrin
