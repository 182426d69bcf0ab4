/*
 * Computes SHA-256 digests, choosing at run time between the processor's SHA instructions and
 * portable code. sha256_update and sha256_final both reach the compression through
 * sha256_transform, which asks use_hardware on each call. The two paths read and write the same
 * eight-word state, so they can alternate within one digest. A context keeps the compressed bytes
 * and the waiting bytes as separate counts, and their sum is the message length that sha256_final
 * appends. The choice itself is one process-wide atomic, shared by all contexts.
 */
#include "foundation/crypto/sha256.h"

#include <atomic>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/block_feed.h"
#include "foundation/crypto/sha256_hardware.h"

namespace tavrin {

namespace {

constexpr uint32_t sha256_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Both paths read this table, the hardware one four constants at a time. The 16-byte alignment
// keeps each such group within one cache line.
alignas(16) constexpr uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31, as a shift by 32 is undefined; the sigmas use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
// Takes the bit of y where x is 1 and of z where x is 0.
inline uint32_t choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }

// -1 until the first call looks at the processor, then 1 for the SHA
// instructions, 0 for the portable code. Racing first calls store the same answer.
std::atomic<int> hardware_choice{-1};

bool use_hardware() {
  // Relaxed order is enough because no other data is published through this value.
  int choice = hardware_choice.load(std::memory_order_relaxed);
  if (choice < 0) {
    choice = sha256_hardware::available() ? 1 : 0;
    hardware_choice.store(choice, std::memory_order_relaxed);
  }
  return choice == 1;
}

}  // namespace

// One round; the eight working variables rotate by renaming, so no moves.
// Majority is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the previous round's
// a ^ b: `ab` and `bc` trade places from one round to the next.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, w, ab, bc)                       \
  do {                                                                           \
    uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + sha256_k[i] + (w);       \
    ab = a ^ b;                                                                  \
    d += t1;                                                                     \
    h = t1 + big_sigma0(a) + ((ab & bc) ^ b);                                    \
  } while (0)

// Message word j (j >= 16) in a rolling window of 16.
#define SHA256_SCHEDULE(j)                                                       \
  (w[(j) & 15] += small_sigma1(w[((j) - 2) & 15]) + w[((j) - 7) & 15] +          \
                  small_sigma0(w[((j) - 15) & 15]))

// W names a macro, SHA256_LOAD for words 0 to 15 and SHA256_SCHEDULE after that. Both write to w,
// so SHA256_ROUND must expand its w argument exactly once and the rounds must run in order. After
// eight rounds the variables are back under their own names and x and y have their first roles
// again, so the groups can follow each other directly.
#define SHA256_EIGHT_ROUNDS(i, W)                                                \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0, W((i) + 0), x, y);               \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1), y, x);               \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2), x, y);               \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3), y, x);               \
  SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4), x, y);               \
  SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5), y, x);               \
  SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6), x, y);               \
  SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7), y, x)

#define SHA256_LOAD(j) (w[j] = get_u32be(data + 4 * (j)))

namespace {

void portable_transform(uint32_t state[8], const uint8_t* data, size_t blocks) {
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += sha256_block_size) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // y supplies the b ^ c that round 0 expects from a round before it; x is written before it is
    // read.
    uint32_t x, y = b ^ c;
    SHA256_EIGHT_ROUNDS(0, SHA256_LOAD);
    SHA256_EIGHT_ROUNDS(8, SHA256_LOAD);
    // From here each word replaces the one 16 places older. Word 16 goes to w[0], which still
    // holds word 0, and adds the terms from w[14], w[9] and w[1].
    SHA256_EIGHT_ROUNDS(16, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(24, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(32, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(40, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(48, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(56, SHA256_SCHEDULE);
    // The old state is added back, and the sums start the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef SHA256_LOAD
#undef SHA256_EIGHT_ROUNDS
#undef SHA256_SCHEDULE
#undef SHA256_ROUND

}  // namespace

void sha256_transform(uint32_t state[8], const uint8_t* data, size_t blocks) {
  if (use_hardware()) {
    sha256_hardware::transform(state, data, blocks, sha256_k);
  } else {
    portable_transform(state, data, blocks);
  }
}

// Asks the processor directly, so sha256_force_portable does not affect the answer.
bool sha256_hardware_available() { return sha256_hardware::available(); }

const uint32_t* sha256_round_constants() { return sha256_k; }

// Makes the choice if no earlier call has made it.
bool sha256_uses_hardware() { return use_hardware(); }

void sha256_force_portable(bool portable) {
  // Stores 0 or 1, not -1, so use_hardware does not look again and undo a forced choice.
  hardware_choice.store(!portable && sha256_hardware::available() ? 1 : 0, std::memory_order_relaxed);
}

void sha256_init(sha256_context& context) {
  context.processed = 0;
  context.buffered = 0;
  std::memcpy(context.state, sha256_initial, sizeof context.state);
}

void sha256_update(sha256_context& context, const void* data, size_t length) {
  // The new number of waiting bytes is stored only after feed_blocks returns. The callback adds
  // just what it compresses to processed, so processed + buffered stays equal to the bytes
  // received.
  context.buffered = uint32_t(feed_blocks<sha256_block_size>(
      context.buffer, context.buffered, static_cast<const uint8_t*>(data), length,
      [&](const uint8_t* blocks, size_t count) {
        sha256_transform(context.state, blocks, count);
        context.processed += count * sha256_block_size;
      }));
}

void sha256_final(sha256_context& context, uint8_t out[32]) {
  // Taken before the padding is written, because the length covers the message alone.
  uint64_t bits = (context.processed + context.buffered) * 8;
  uint32_t n = context.buffered;
  // The tail needs n bytes, one 0x80 and 8 length bytes, so one block is enough up to n = 55.
  // There the memset below clears 64 - 8 - 56 = 0 bytes. With n = 56 two blocks are used, and 128
  // - 8 - 57 = 63 zeros follow the 0x80.
  size_t blocks = n <= sha256_block_size - 9 ? 1 : 2;
  size_t end = blocks * sha256_block_size;
  context.buffer[n] = 0x80;
  std::memset(context.buffer + n + 1, 0, end - 8 - (n + 1));
  put_u64be(context.buffer + end - 8, bits);
  // The padded tail is compressed straight from the buffer, bypassing sha256_update, so the byte
  // counts do not change.
  sha256_transform(context.state, context.buffer, blocks);
  for (int i = 0; i < 8; ++i) put_u32be(out + 4 * i, context.state[i]);
}

void sha256(const void* data, size_t length, uint8_t out[32]) {
  sha256_context context;
  sha256_init(context);
  sha256_update(context, data, length);
  sha256_final(context, out);
}

}  // namespace tavrin
