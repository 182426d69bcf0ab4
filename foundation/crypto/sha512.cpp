/*
 * Computes SHA-512 incrementally: init sets the starting state, update feeds whole blocks to the
 * transform and keeps the remainder in the context's buffer, and final pads that remainder and
 * writes the digest. The transform is built from macros that expand the 80 rounds in groups of
 * eight, with a 16-word message window computed as the rounds need it. The byte count covers
 * compressed blocks only until final adds what is still buffered.
 */
#include "foundation/crypto/sha512.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/block_feed.h"

namespace tavrin {

namespace {

constexpr uint64_t sha512_initial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint64_t sha512_k[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n must be 1 to 63: with 0 the left shift would be by 64, which is undefined.
inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
inline uint64_t big_sigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
inline uint64_t small_sigma0(uint64_t x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }
// Takes the bit of y where x has a 1 and the bit of z where it has a 0, without needing the
// complement of x.
inline uint64_t choose(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }

}  // namespace

// One round; the eight working variables rotate by renaming, so no moves.
// Majority is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the previous round's
// a ^ b: `ab` and `bc` trade places from one round to the next.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i, w, ab, bc)                       \
  do {                                                                           \
    uint64_t t1 = h + big_sigma1(e) + choose(e, f, g) + sha512_k[i] + (w);       \
    ab = a ^ b;                                                                  \
    d += t1;                                                                     \
    h = t1 + big_sigma0(a) + ((ab & bc) ^ b);                                    \
  } while (0)

// Message word j (j >= 16) in a rolling window of 16.
#define SHA512_SCHEDULE(j)                                                       \
  (w[(j) & 15] += small_sigma1(w[((j) - 2) & 15]) + w[((j) - 7) & 15] +          \
                  small_sigma0(w[((j) - 15) & 15]))

// Each line shifts the variable names by one place, so after eight rounds every name is back in
// its first position and the groups can be chained. The even count also leaves y holding the last
// round's a ^ b, which is what the next group's first round expects as its `bc`. W may modify the
// window, so a round must expand its word argument exactly once.
#define SHA512_EIGHT_ROUNDS(i, W)                                                \
  SHA512_ROUND(a, b, c, d, e, f, g, h, (i) + 0, W((i) + 0), x, y);               \
  SHA512_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1), y, x);               \
  SHA512_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2), x, y);               \
  SHA512_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3), y, x);               \
  SHA512_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4), x, y);               \
  SHA512_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5), y, x);               \
  SHA512_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6), x, y);               \
  SHA512_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7), y, x)

// Serves rounds 0 to 15 only, since j indexes the window without a mask. It stores the word as
// well as yielding it, because the schedule later builds on it.
#define SHA512_LOAD(j) (w[j] = get_u64be(data + 8 * (j)))

void sha512_transform(uint64_t state[8], const uint8_t* data, size_t blocks) {
  uint64_t w[16];
  for (; blocks > 0; --blocks, data += sha512_block_size) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // No round came before the first, so y is seeded with the b ^ c that a previous round would
    // have left; x is written before it is read.
    uint64_t x, y = b ^ c;
    SHA512_EIGHT_ROUNDS(0, SHA512_LOAD);
    SHA512_EIGHT_ROUNDS(8, SHA512_LOAD);
    // From here each word replaces the one 16 places older, whose value in the slot is itself a
    // term of the sum. Word 16 is made from words 14, 9, 1 and 0 and lands in slot 0. This works
    // only if the words are produced in order, once each.
    SHA512_EIGHT_ROUNDS(16, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(24, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(32, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(40, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(48, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(56, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(64, SHA512_SCHEDULE);
    SHA512_EIGHT_ROUNDS(72, SHA512_SCHEDULE);
    // The working variables are added to the old state, not stored over it; the sum is the input
    // to the next block.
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

#undef SHA512_LOAD
#undef SHA512_EIGHT_ROUNDS
#undef SHA512_SCHEDULE
#undef SHA512_ROUND

void sha512_init(sha512_context& context) {
  context.processed_high = 0;
  context.processed_low = 0;
  context.buffered = 0;
  std::memcpy(context.state, sha512_initial, sizeof context.state);
}

static void add_processed(sha512_context& context, uint64_t bytes) {
  context.processed_low += bytes;
  // The unsigned sum wraps exactly when it ends up smaller than what was added. With low at 2^64 -
  // 128, adding 256 gives 128, which is below 256, so the carry goes into the high half.
  if (context.processed_low < bytes) ++context.processed_high;
}

void sha512_update(sha512_context& context, const void* data, size_t length) {
  // The callback runs for whole blocks only and counts them as they are compressed; the value
  // returned becomes the new number of buffered bytes.
  context.buffered = uint32_t(feed_blocks<sha512_block_size>(
      context.buffer, context.buffered, static_cast<const uint8_t*>(data), length,
      [&](const uint8_t* blocks, size_t count) {
        sha512_transform(context.state, blocks, count);
        add_processed(context, uint64_t(count) * sha512_block_size);
      }));
}

void sha512_final(sha512_context& context, uint8_t out[64]) {
  uint32_t n = context.buffered;
  // The buffered bytes have not been counted yet, and the length field must include them.
  add_processed(context, n);
  // Bit length = bytes * 8 over 128 bits.
  uint64_t bits_high = (context.processed_high << 3) | (context.processed_low >> 61);
  // The three bits shifted out here are the ones the line above moved into the high half.
  uint64_t bits_low = context.processed_low << 3;
  // Padding needs at least 17 bytes: the 0x80 marker and the 16-byte length. With n = 111 they
  // just fill one block and no zeros are needed; with n = 112 a second block is taken and 127
  // zeros lie between marker and length.
  size_t blocks = n <= sha512_block_size - 17 ? 1 : 2;
  size_t end = blocks * sha512_block_size;
  context.buffer[n] = 0x80;
  // The buffer still holds old bytes past n, so the gap up to the length field has to be cleared.
  std::memset(context.buffer + n + 1, 0, end - 16 - (n + 1));
  put_u64be(context.buffer + end - 16, bits_high);
  put_u64be(context.buffer + end - 8, bits_low);
  sha512_transform(context.state, context.buffer, blocks);
  // The digest is the eight state words in big-endian order, whatever the machine's own byte
  // order.
  for (int i = 0; i < 8; ++i) put_u64be(out + 8 * i, context.state[i]);
}

void sha512(const void* data, size_t length, uint8_t out[64]) {
  sha512_context context;
  sha512_init(context);
  sha512_update(context, data, length);
  sha512_final(context, out);
}

}  // namespace tavrin
