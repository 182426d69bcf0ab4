/*
 * Checks the RSA layer against independent references: GMP for the raw powers, OpenSSL's SHA-512
 * for the padding, and fixed offsets for the byte form of a key pair. The tests share one fixed
 * 1536-bit pair and copy it before damaging a field. Values go through padding, encryption,
 * decryption and unpadding, and through signing and recovery, and must come back unchanged. The
 * failure tests first put something in the output, so that an empty or zeroed result shows that
 * the failing call cleared it.
 */
#include "foundation/crypto/public_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/random.h"
#include "tests/foundation/crypto/bignum_gmp.h"
#include "tests/foundation/crypto/test_keys.h"

namespace tavrin {
namespace {

using testing::fixed_key_pair;
using testing::mpz;
using testing::same_value;
using testing::to_mpz;

using value32 = std::array<uint8_t, key_value_size>;

// Eight values: the two extremes, which would show bytes lost to zero trimming or carries, and six
// random ones.
std::vector<value32> test_values() {
  std::vector<value32> values;
  value32 v{};
  values.push_back(v);  // all zeros
  v.fill(0xFF);
  values.push_back(v);
  for (int i = 0; i < 6; ++i) {
    gen_random(v.size(), v.data());
    values.push_back(v);
  }
  return values;
}

// Returns void because ASSERT_EQ needs that. A failure leaves only this helper, and the caller
// goes on.
void sha512_of(const uint8_t* data, size_t length, uint8_t out[64]) {
  unsigned size = 0;
  ASSERT_EQ(EVP_Digest(data, length, out, &size, EVP_sha512(), nullptr), 1);
}

TEST(public_key, byte_form_and_validity) {
  const auto& pair = fixed_key_pair();
  uint8_t block[key_pair_block_size];
  key_pair_to_block(pair.public_part, pair.private_part, block);
  public_key key;
  // A key pair block begins with the public key's byte form, the modulus and then e, so the start
  // of the block can be read as a public key.
  public_key_from_bytes(block, key);
  EXPECT_EQ(bignum_compare(key.n, pair.public_part.n), 0);
  EXPECT_EQ(key.e, 65537u);
  EXPECT_TRUE(public_key_is_valid(key));

  struct {
    uint32_t e, modulus_bits;
    bool valid;
  } cases[] = {{1, 1536, false}, {2, 1536, false}, {3, 1536, true}, {65537, 2048, true},
               {65537, 1024, true}, {65537, 1023, false}, {65537, 0, false}};
  // The table brackets both limits: e of 1 or 2 is refused and 3 accepted, a modulus of 1023 bits
  // is refused and 1024 accepted.
  for (auto c : cases) {
    uint8_t form[public_key_size] = {};
    if (c.modulus_bits > 0) {
      // Sets just the top bit: for 1023 bits that is bit 6 of byte 127, for 1536 bits bit 7 of
      // byte 191. The next line makes the modulus odd, and a size of 0 leaves the form all zero.
      form[(c.modulus_bits - 1) / 8] = uint8_t(1 << ((c.modulus_bits - 1) % 8));
      form[0] = 1;
    }
    put_u32le(form + 256, c.e);
    public_key_from_bytes(form, key);
    EXPECT_EQ(bignum_bit_length(key.n), c.modulus_bits);
    EXPECT_EQ(public_key_is_valid(key), c.valid) << c.e << " " << c.modulus_bits;
  }
  key = pair.public_part;
  // The value stays the same, but a leading zero byte breaks the rule that count ends at a
  // non-zero byte.
  key.n.bytes[key.n.count++] = 0;  // not normalised
  EXPECT_FALSE(public_key_is_valid(key));

  EXPECT_TRUE(private_key_is_valid(pair.private_part));
  private_key broken = pair.private_part;
  broken.q.count = 63;  // a 504-bit prime
  EXPECT_FALSE(private_key_is_valid(broken));
  broken = pair.private_part;
  // The derived values are checked for normal form as well, not only the modulus and primes.
  broken.q_inv.bytes[broken.q_inv.count++] = 0;
  EXPECT_FALSE(private_key_is_valid(broken));
}

TEST(public_key, key_pair_block_layout) {
  const auto& pair = fixed_key_pair();
  const private_key& k = pair.private_part;
  uint8_t block[key_pair_block_size];
  // Non-zero filler, so the zero checks below prove that key_pair_to_block writes the whole block,
  // its tail included.
  std::memset(block, 0xEE, sizeof block);
  key_pair_to_block(pair.public_part, k, block);
  // n takes 256 bytes and e four, so d starts at 260; each later field adds 256, and the last one
  // ends at 1796.
  struct {
    size_t offset;
    const bignum* number;
  } fields[] = {{0, &k.n},      {260, &k.d},     {516, &k.p},     {772, &k.q},
                {1028, &k.d_p}, {1284, &k.d_q},  {1540, &k.q_inv}};
  for (auto f : fields) {
    uint8_t expected[256];
    bignum_to_bytes(*f.number, 256, expected);
    EXPECT_EQ(std::memcmp(block + f.offset, expected, 256), 0) << f.offset;
  }
  EXPECT_EQ(get_u32le(block + 256), 65537u);
  for (size_t i = 1796; i < key_pair_block_size; ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST(public_key, raw_operations_match_gmp) {
  const auto& pair = fixed_key_pair();
  mpz n, d, e, gm, expected;
  to_mpz(pair.private_part.n, n);
  to_mpz(pair.private_part.d, d);
  mpz_set_ui(e, 65537);
  std::mt19937_64 random(8);
  for (int i = 0; i < 24; ++i) {
    bignum m, out;
    // Mostly below n, some above it (the power does not need m < n).
    testing::random_number(random, i % 4 == 0 ? 255 : uint32_t(1 + random() % 192), m);
    to_mpz(m, gm);
    ASSERT_EQ(rsa_public_op(m, out, pair.public_part), 0);
    mpz_powm(expected, gm, e, n);
    ASSERT_TRUE(same_value(out, expected));
    ASSERT_EQ(rsa_private_op(m, out, pair.private_part), 0);
    // The reference raises to the full d modulo n, so it does not share the route through p and q
    // and would expose an error in d_p, d_q, q_inv or the recombination.
    mpz_powm(expected, gm, d, n);
    ASSERT_TRUE(same_value(out, expected));
  }

  bignum m, out;
  bignum_from_u32(1234, m);
  bignum bad = m;
  bad.bytes[bad.count++] = 0;
  // The valid call leaves a non-zero number in out, so the empty out after the next call shows
  // that the failure cleared it.
  ASSERT_EQ(rsa_public_op(m, out, pair.public_part), 0);
  EXPECT_EQ(rsa_public_op(bad, out, pair.public_part), -1);
  EXPECT_EQ(out.count, 0u);
  ASSERT_EQ(rsa_private_op(m, out, pair.private_part), 0);
  EXPECT_EQ(rsa_private_op(bad, out, pair.private_part), -1);
  EXPECT_EQ(out.count, 0u);
  public_key weak = pair.public_part;
  weak.e = 1;
  EXPECT_EQ(rsa_public_op(m, out, weak), -1);
  private_key swapped = pair.private_part;  // p < q: the recombination fails cleanly
  // Only the primes change places; d_p, d_q and q_inv keep their old meaning, so the key no longer
  // fits together.
  std::swap(swapped.p, swapped.q);
  bignum big;
  testing::random_number(random, 190, big);
  int rc = rsa_private_op(big, out, swapped);
  // Whether this call fails is left open. What is fixed is that a negative return comes with an
  // empty out.
  if (rc < 0) {
    EXPECT_EQ(out.count, 0u);
  }
}

// The wire form of a padded block, decoded here with OpenSSL's SHA-512:
// EM = maskedDB (k - 64) | maskedSeed (64), little-endian, k = bits / 8 - 1.
void expect_padding_layout(const bignum& padded, const bignum& n, const value32& value) {
  // One byte shorter than the modulus, which keeps the padded number below n: 1536 / 8 - 1 = 191.
  uint32_t k = bignum_bit_length(n) / 8 - 1;
  ASSERT_EQ(padded.count, k);  // the top byte is never 0
  ASSERT_LT(bignum_compare(padded, n), 0);
  std::vector<uint8_t> em(k);
  bignum_to_bytes(padded, k, em.data());
  // For k = 191 this is 127 bytes: the 32-byte value and 95 zeros.
  size_t data_size = k - 64;
  uint8_t digest[64], seed[64];
  // Unmasking has a fixed order: the hash of the masked data uncovers the seed, and only the hash
  // of that seed uncovers the data.
  sha512_of(em.data(), data_size, digest);
  for (int i = 0; i < 64; ++i) seed[i] = em[data_size + i] ^ digest[i];
  sha512_of(seed, 64, digest);
  for (size_t i = 0; i < data_size; ++i) {
    // The 64-byte digest repeats as the mask, so byte 64 uses digest[0] again.
    uint8_t db = em[i] ^ digest[i % 64];
    ASSERT_EQ(db, i < 32 ? value[i] : 0) << i;
  }
}

TEST(public_key, padding_and_exchange_round_trip) {
  const auto& pair = fixed_key_pair();
  for (const value32& v : test_values()) {
    bignum padded, again, cipher, plain;
    pad_key_block(v.data(), pair.public_part, padded);
    expect_padding_layout(padded, pair.public_part.n, v);
    pad_key_block(v.data(), pair.public_part, again);
    EXPECT_NE(bignum_compare(padded, again), 0);  // a fresh seed each time

    uint8_t decoded[key_value_size];
    // Unpads without any RSA step in between, so a fault in the padding shows apart from one in
    // the powers.
    unpad_key_block(padded, pair.private_part, decoded);
    EXPECT_EQ(std::memcmp(decoded, v.data(), key_value_size), 0);

    // Pads and encrypts in one call; the private operation and unpad_key_block below undo the two
    // steps in reverse order.
    ASSERT_EQ(compute_challenge_key(v.data(), cipher, pair.public_part), 0);
    uint8_t wire[256];
    bignum_to_bytes(cipher, 256, wire);
    for (int i = 192; i < 256; ++i) ASSERT_EQ(wire[i], 0);  // a 1536-bit key fills 192 bytes
    ASSERT_EQ(rsa_private_op(cipher, plain, pair.private_part), 0);
    unpad_key_block(plain, pair.private_part, decoded);
    EXPECT_EQ(std::memcmp(decoded, v.data(), key_value_size), 0);

    bignum signature;
    ASSERT_EQ(rsa_sign_32(v.data(), signature, pair.private_part), 0);
    ASSERT_EQ(rsa_recover_32(signature, decoded, pair.public_part), 0);
    EXPECT_EQ(std::memcmp(decoded, v.data(), key_value_size), 0);
  }
  // Ties the fixed key to the k used in the layout check: 191 bytes.
  EXPECT_EQ(bignum_bit_length(pair.public_part.n) / 8 - 1, 191u);
}

TEST(public_key, invalid_keys_fail_without_output) {
  const auto& pair = fixed_key_pair();
  value32 v{};
  v[3] = 9;
  uint8_t form[public_key_size] = {};
  form[100] = 0x80;  // an 800-bit modulus: too small to pad
  put_u32le(form + 256, 65537);
  public_key small;
  public_key_from_bytes(form, small);
  bignum out;
  // Any non-zero number will do; it only makes the cleared output visible.
  bignum_from_u32(77, out);
  EXPECT_EQ(compute_challenge_key(v.data(), out, small), -1);
  EXPECT_EQ(out.count, 0u);

  private_key broken = pair.private_part;
  broken.p.count = 0;
  bignum_from_u32(77, out);
  EXPECT_EQ(rsa_sign_32(v.data(), out, broken), -1);
  EXPECT_EQ(out.count, 0u);

  uint8_t decoded[key_value_size];
  // rsa_recover_32 must overwrite this filler with zeros when it fails, so a caller that ignores
  // the return value does not read old bytes.
  std::memset(decoded, 0xAA, sizeof decoded);
  bignum signature;
  bignum_from_u32(5, signature);
  EXPECT_EQ(rsa_recover_32(signature, decoded, small), -1);
  for (uint8_t b : decoded) ASSERT_EQ(b, 0);

  // A signature checked under another key yields other bytes, not an error.
  testing::key_pair other;
  {
    // Takes the two primes that follow the fixed q. The second nextprime starts from the new q and
    // writes p, so p ends up the larger, as the private key needs.
    mpz p, q;
    to_mpz(pair.private_part.q, p);
    mpz_nextprime(q, p);
    mpz_nextprime(p, q);
    testing::derive_key_pair(p, q, 65537, other);
  }
  ASSERT_EQ(rsa_sign_32(v.data(), signature, pair.private_part), 0);
  // A return of 0 only says that the operation ran. Callers must compare the recovered bytes to
  // learn whether the signature belongs to the key.
  ASSERT_EQ(rsa_recover_32(signature, decoded, other.public_part), 0);
  EXPECT_NE(std::memcmp(decoded, v.data(), key_value_size), 0);
}

}  // namespace
}  // namespace tavrin
