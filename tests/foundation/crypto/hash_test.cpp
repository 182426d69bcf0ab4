/*
 * Runs SHA-256, SHA-512 and MD5 through shared templates, each digest wrapped in a small struct
 * that supplies its context type, digest size, calls and OpenSSL reference. The templates feed the
 * same message in many different cuts and compare the hex digest with a published value or with
 * OpenSSL, so a mistake in buffering shows up as a digest that depends on the cut. The contexts
 * need init, then updates, then final. SHA-256 tests built on the fixture run once on the portable
 * code and once on the processor's instructions. The remaining tests look into the context itself
 * or call the block transform and one-shot functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/crypto/md5.h"
#include "foundation/crypto/sha256.h"
#include "foundation/crypto/sha512.h"
#include "tests/foundation/crypto/crypto_oracle.h"
#include "tests/foundation/crypto/crypto_paths.h"

namespace tavrin {
namespace {

using test::openssl_digest;
using test::random_bytes;
using test::to_hex;

// The three digests behind one shape, so that every test runs on each.
struct sha256_kind {
  using context = sha256_context;
  // Digest length in bytes. The templates size their output arrays with it, so it must equal what
  // final writes.
  static constexpr size_t size = 32;
  static void init(context& c) { sha256_init(c); }
  static void update(context& c, const void* p, size_t n) { sha256_update(c, p, n); }
  static void final(context& c, uint8_t* out) { sha256_final(c, out); }
  static const EVP_MD* oracle() { return EVP_sha256(); }
};
// Works on 128-byte blocks with a 16-byte length field, against 64 and 8 for the other two
// digests, which is why the piece sizes below include 127, 128 and 129.
struct sha512_kind {
  using context = sha512_context;
  static constexpr size_t size = 64;
  static void init(context& c) { sha512_init(c); }
  static void update(context& c, const void* p, size_t n) { sha512_update(c, p, n); }
  static void final(context& c, uint8_t* out) { sha512_final(c, out); }
  static const EVP_MD* oracle() { return EVP_sha512(); }
};
struct md5_kind {
  using context = md5_context;
  static constexpr size_t size = 16;
  static void init(context& c) { md5_init(c); }
  static void update(context& c, const void* p, size_t n) { md5_update(c, p, n); }
  static void final(context& c, uint8_t* out) { md5_final(c, out); }
  static const EVP_MD* oracle() { return EVP_md5(); }
};

// Digest of data fed in pieces of `piece` bytes (0: one call for all).
template <class K>
std::string digest_in_pieces(const uint8_t* data, size_t n, size_t piece) {
  // A new context for each call, so nothing carries over from one piece size to the next.
  typename K::context c;
  K::init(c);
  // For an empty message, piece 0 still makes one update call of length 0, while the other sizes
  // make no update call and test init followed directly by final.
  if (piece == 0) {
    K::update(c, data, n);
  } else {
    // The last piece is cut to what remains: 130 bytes in pieces of 64 go in as 64, 64 and 2.
    for (size_t at = 0; at < n; at += piece) K::update(c, data + at, std::min(piece, n - at));
  }
  uint8_t out[K::size];
  K::final(c, out);
  return to_hex(out, K::size);
}

// The piece sizes every published vector is checked with.
constexpr size_t pieces[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129};

template <class K>
void expect_vector(const std::string& message, const std::string& hex) {
  // The length travels separately, so the message may be empty or hold zero bytes.
  auto p = reinterpret_cast<const uint8_t*>(message.data());
  for (size_t piece : pieces)
    EXPECT_EQ(digest_in_pieces<K>(p, message.size(), piece), hex) << "piece " << piece;
}

// SHA-256 tests that reach the block compression run on both of its paths.
class Sha256Paths : public test::on_each_crypto_path<sha256_hardware_available, sha256_uses_hardware,
                                                            sha256_force_portable> {};
// Gives each TEST_P of this fixture a Portable and a Hardware run. The fixture's TearDown lifts
// the forced path again, so the plain TEST cases are not left on the portable code by an earlier
// run.
TAVRIN_ON_EACH_CRYPTO_PATH(Sha256Paths);

const std::string abc = "abc";
// 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a 64-byte block
// holds, so the padding spills into a second block.
const std::string two_block_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes: with the 0x80 byte and SHA-512's 16-byte length that makes 129, one more than its
// 128-byte block holds.
const std::string two_block_512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST_P(Sha256Paths, PublishedVectors) {
  expect_vector<sha256_kind>("", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  expect_vector<sha256_kind>(abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  expect_vector<sha256_kind>(two_block_256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  expect_vector<sha256_kind>(two_block_512,
                             "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  // A million bytes are exactly 15625 blocks of 64, so the padding gets a block of its own. Piece
  // size 1 turns this into a million update calls.
  expect_vector<sha256_kind>(std::string(1000000, 'a'),
                             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha512, PublishedVectors) {
  expect_vector<sha512_kind>("",
                             "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  expect_vector<sha512_kind>(abc,
                             "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  expect_vector<sha512_kind>(two_block_512,
                             "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
                             "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
  // Here 1000000 is 7812 blocks of 128 and 64 bytes over, so final starts from a half-full buffer.
  expect_vector<sha512_kind>(std::string(1000000, 'a'),
                             "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                             "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(Md5, PublishedVectors) {
  // RFC 1321, appendix A.5.
  expect_vector<md5_kind>("", "d41d8cd98f00b204e9800998ecf8427e");
  expect_vector<md5_kind>("a", "0cc175b9c0f1b6a831c399e269772661");
  expect_vector<md5_kind>("abc", "900150983cd24fb0d6963f7d28e17f72");
  expect_vector<md5_kind>("message digest", "f96b697d7cb7938d525a2f31aaf161d0");
  expect_vector<md5_kind>("abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b");
  // 62 bytes leave no room for the 0x80 byte and the 8-byte length in the first block, so the
  // padding takes a second one.
  expect_vector<md5_kind>("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                          "d174ab98d277d9f5a5611c2c9f419d9f");
  // 80 bytes: one whole block is compressed during update and 16 bytes wait for final.
  expect_vector<md5_kind>(
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a");
}

// Every length around the padding boundaries, against OpenSSL.
template <class K>
void expect_lengths_match_openssl() {
  // The fixed seed gives the same bytes on each run, so a reported length and piece size can be
  // reproduced.
  std::mt19937_64 rng(1);
  auto data = random_bytes(rng, 600);
  // Up to and including 600 bytes, enough to pass nine boundaries of 64-byte blocks and four of
  // 128-byte blocks.
  for (size_t n = 0; n <= data.size(); ++n) {
    // Computed once per length, because the reference does not depend on how the input is cut.
    auto expected = openssl_digest(K::oracle(), data.data(), n);
    for (size_t piece : pieces)
      ASSERT_EQ(digest_in_pieces<K>(data.data(), n, piece), to_hex(expected.data(), expected.size()))
          << "length " << n << " piece " << piece;
  }
}

TEST_P(Sha256Paths, EveryShortLengthMatchesOpenssl) { expect_lengths_match_openssl<sha256_kind>(); }
TEST(Sha512, EveryShortLengthMatchesOpenssl) { expect_lengths_match_openssl<sha512_kind>(); }
TEST(Md5, EveryShortLengthMatchesOpenssl) { expect_lengths_match_openssl<md5_kind>(); }

// Random inputs cut at random points into several update calls.
template <class K>
void expect_random_splits_match_openssl(uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 300; ++round) {
    // The first 250 rounds stay below 2000 bytes, where the block edges matter most; the last 50
    // go up to 199999 to cover long runs of whole blocks.
    size_t n = rng() % (round < 250 ? 2000 : 200000);
    auto data = random_bytes(rng, n);
    typename K::context c;
    K::init(c);
    size_t at = 0;
    while (at < n) {
      // About one draw in three is a tiny piece of 0 to 7 bytes, which leaves the buffer partly
      // filled; the others may reach to the end of the input. A piece of 0 is a valid update that
      // must change nothing, and the loop simply draws again.
      size_t piece = (rng() % 3 == 0) ? rng() % 8 : rng() % (n - at + 1);
      // A tiny draw can exceed what is left: with 3 bytes remaining, a draw of 7 becomes 3.
      piece = std::min(piece, n - at);
      K::update(c, data.data() + at, piece);
      at += piece;
    }
    uint8_t out[K::size];
    K::final(c, out);
    auto expected = openssl_digest(K::oracle(), data.data(), n);
    ASSERT_EQ(to_hex(out, K::size), to_hex(expected.data(), expected.size())) << "length " << n;
  }
}

TEST_P(Sha256Paths, RandomSplitsMatchOpenssl) { expect_random_splits_match_openssl<sha256_kind>(2); }
TEST(Sha512, RandomSplitsMatchOpenssl) { expect_random_splits_match_openssl<sha512_kind>(3); }
TEST(Md5, RandomSplitsMatchOpenssl) { expect_random_splits_match_openssl<md5_kind>(4); }

// Pins the switch between one and two padding blocks: 55 + 1 + 8 = 64 just fits, 56 + 1 + 8 = 65
// does not. It reads the buffer after final, so it depends on sha256_final leaving the padded
// bytes there.
TEST(Sha256, FiftyFiveBytesPadInOneBlockFiftySixInTwo) {
  // The bit length ends the last padding block: at byte 63 of the buffer for
  // one block, at byte 127 for two.
  for (size_t n : {55, 56}) {
    std::string m(n, 'x');
    sha256_context c;
    sha256_init(c);
    sha256_update(c, m.data(), n);
    EXPECT_EQ(c.buffered, n);
    EXPECT_EQ(c.processed, 0u);
    // Fills the unused tail with non-zero bytes, so padding that final forgets to write cannot
    // pass for zeros.
    std::memset(c.buffer + n, 0xEE, sizeof c.buffer - n);
    uint8_t out[32];
    sha256_final(c, out);
    // 55 bytes are 440 bits, 0x01B8, so the last two bytes must be 01 B8; 56 bytes are 448 bits,
    // 0x01C0, giving 01 C0.
    uint64_t bits = n * 8;
    size_t end = n == 55 ? 64 : 128;
    EXPECT_EQ(c.buffer[end - 1], uint8_t(bits)) << n;
    EXPECT_EQ(c.buffer[end - 2], uint8_t(bits >> 8)) << n;
    if (n == 56) {
      // With two blocks the first one ends in zero padding, so the 0xEE written above must be gone
      // here.
      EXPECT_EQ(c.buffer[63], 0) << n;
    }
    auto expected = openssl_digest(EVP_sha256(), m.data(), n);
    EXPECT_EQ(to_hex(out, 32), to_hex(expected.data(), 32));
  }
}

// Shows that processed counts only compressed bytes, while buffered holds the rest that waits for
// a full block.
TEST(Sha256, UpdateCompressesWholeBlocksAndKeepsTheRest) {
  std::string m(200, 'q');
  sha256_context c;
  sha256_init(c);
  sha256_update(c, m.data(), 10);
  EXPECT_EQ(c.processed, 0u);
  EXPECT_EQ(c.buffered, 10u);
  sha256_update(c, m.data(), 190);  // fills the buffer, two blocks straight from the input, 8 left
  // Of the 200 bytes so far, 54 complete the first block and 128 make two more, which gives 3 * 64
  // = 192.
  EXPECT_EQ(c.processed, 192u);
  EXPECT_EQ(c.buffered, 8u);
  sha256_update(c, m.data(), 0);
  EXPECT_EQ(c.buffered, 8u);
}

TEST(Sha256, OneShotMatchesStreaming) {
  std::string m = "the one-shot digest";
  uint8_t a[32], b[32];
  sha256(m.data(), m.size(), a);
  sha256_context c;
  sha256_init(c);
  sha256_update(c, m.data(), m.size());
  sha256_final(c, b);
  EXPECT_EQ(0, std::memcmp(a, b, 32));
}

TEST(Sha512, TransformCompressesBigEndianWords) {
  // One block of "abc" padding, compressed by hand, gives the published digest.
  uint8_t block[128] = {'a', 'b', 'c', 0x80};
  // Three bytes are 24 bits, which fit in the last byte of the big-endian length field; the
  // initialiser has already zeroed the rest of the block.
  block[127] = 24;  // bit length
  sha512_context c;
  sha512_init(c);
  sha512_transform(c.state, block, 1);
  uint8_t out[64];
  // Writes each state word with its most significant byte first, the order of the published
  // digest. Since the message is a single block, the state after it is the digest.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = uint8_t(c.state[i] >> (56 - 8 * j));
  EXPECT_EQ(to_hex(out, 64),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Md5, FinalClearsTheContext) {
  md5_context c;
  md5_init(c);
  md5_update(c, "abc", 3);
  uint8_t out[16];
  md5_final(c, out);
  md5_context zero;
  // memset rather than an initialiser, so that padding bytes inside the struct are zero too; the
  // memcmp below compares the whole object.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&c, &zero, sizeof c));
  EXPECT_EQ(to_hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, OneShotMatchesOpenssl) {
  std::mt19937_64 rng(5);
  // 1000 bytes are 15 blocks of 64 and 40 bytes over, so one call covers both whole blocks and a
  // remainder.
  auto data = random_bytes(rng, 1000);
  uint8_t out[16];
  md5(data.data(), data.size(), out);
  auto expected = openssl_digest(EVP_md5(), data.data(), data.size());
  EXPECT_EQ(to_hex(out, 16), to_hex(expected.data(), 16));
}

TEST(Sha512, OneShotMatchesOpenssl) {
  std::mt19937_64 rng(6);
  auto data = random_bytes(rng, 1000);
  uint8_t out[64];
  sha512(data.data(), data.size(), out);
  auto expected = openssl_digest(EVP_sha512(), data.data(), data.size());
  EXPECT_EQ(to_hex(out, 64), to_hex(expected.data(), 64));
}

}  // namespace
}  // namespace tavrin
