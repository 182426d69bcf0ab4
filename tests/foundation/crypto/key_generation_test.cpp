/*
 * Generates one 1536-bit key pair and recomputes its parts with GMP, then uses the pair in both
 * directions, encrypting and signing. Separate tests damage a known good pair to see that the
 * self-test notices, compare the primality checks with GMP, and expect the process to end on
 * unsupported sizes. The primality test goes from fixed tables to a number built to fool the
 * Fermat test, and then to random candidates run through the three checks in sequence.
 */
#include "foundation/crypto/key_generation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/foundation/crypto/bignum_gmp.h"
#include "tests/foundation/crypto/test_keys.h"

namespace tavrin {
namespace {

using testing::from_mpz;
using testing::mpz;
using testing::same_value;
using testing::to_mpz;

// The one key generation of this binary: slow under the sanitizers.
TEST(key_generation, generated_pair_is_sound) {
  public_key pub;
  private_key key;
  generate_key_pair(1536, pub, key);
  EXPECT_EQ(bignum_bit_length(pub.n), 1536u);
  EXPECT_TRUE(public_key_is_valid(pub));
  EXPECT_TRUE(private_key_is_valid(key));
  EXPECT_EQ(test_key_pair(pub, key), 0);

  mpz n, p, q, d, e, p1, q1, phi, expected;
  to_mpz(key.n, n);
  to_mpz(key.p, p);
  to_mpz(key.q, q);
  to_mpz(key.d, d);
  // Each prime has exactly half the bits of the modulus.
  EXPECT_EQ(mpz_sizeinbase(p, 2), 768u);
  EXPECT_EQ(mpz_sizeinbase(q, 2), 768u);
  // The order matters: q_inv is the inverse of q modulo p, and the private operation's
  // recombination counts on p being the larger prime.
  EXPECT_GT(mpz_cmp(p, q), 0);
  EXPECT_NE(mpz_probab_prime_p(p, 40), 0);
  EXPECT_NE(mpz_probab_prime_p(q, 40), 0);
  mpz_mul(expected, p, q);
  EXPECT_EQ(mpz_cmp(n, expected), 0);
  EXPECT_EQ(bignum_compare(pub.n, key.n), 0);

  mpz_sub_ui(p1, p, 1);
  mpz_sub_ui(q1, q, 1);
  mpz_mul(phi, p1, q1);
  mpz_set_ui(e, pub.e);
  EXPECT_NE(mpz_probab_prime_p(e, 40), 0);
  // d is compared with the inverse modulo phi itself. One taken modulo the smaller lcm(p-1, q-1)
  // would also decrypt, but could fail here.
  mpz_invert(expected, e, phi);
  EXPECT_TRUE(same_value(key.d, expected));
  mpz_mod(expected, d, p1);
  EXPECT_TRUE(same_value(key.d_p, expected));
  mpz_mod(expected, d, q1);
  EXPECT_TRUE(same_value(key.d_q, expected));
  // With d_p and d_q above, this checks the values that let the private operation work modulo p
  // and q separately.
  mpz_invert(expected, q, p);
  EXPECT_TRUE(same_value(key.q_inv, expected));

  uint8_t value[key_value_size], decoded[key_value_size];
  // 37 is odd, so the bytes 1, 38, 75 and so on are all different, and a swapped or shifted byte
  // would show.
  for (size_t i = 0; i < key_value_size; ++i) value[i] = uint8_t(i * 37 + 1);
  bignum cipher, plain;
  ASSERT_EQ(compute_challenge_key(value, cipher, pub), 0);
  ASSERT_EQ(rsa_private_op(cipher, plain, key), 0);
  unpad_key_block(plain, key, decoded);
  EXPECT_EQ(std::memcmp(value, decoded, key_value_size), 0);
  // The other direction: the private key makes the signature and the public key recovers the
  // value. cipher is reused to hold the signature.
  ASSERT_EQ(rsa_sign_32(value, cipher, key), 0);
  ASSERT_EQ(rsa_recover_32(cipher, decoded, pub), 0);
  EXPECT_EQ(std::memcmp(value, decoded, key_value_size), 0);
}

TEST(key_generation, self_test_catches_a_broken_pair) {
  const auto& pair = testing::fixed_key_pair();
  EXPECT_EQ(test_key_pair(pair.public_part, pair.private_part), 0);
  private_key broken = pair.private_part;
  broken.d_p.bytes[0] ^= 2;  // still normalised, now the wrong exponent
  EXPECT_EQ(test_key_pair(pair.public_part, broken), -1);
  broken = pair.private_part;
  // Both half-size powers are still right with this change; only joining them goes wrong, so the
  // self-test has to check the combined result.
  broken.q_inv.bytes[5] ^= 1;
  EXPECT_EQ(test_key_pair(pair.public_part, broken), -1);
}

TEST(key_generation, prime_tests) {
  struct {
    uint32_t v;
    bool prime;
  } small[] = {{2, true}, {3, true}, {4, false}, {9, false}, {97, true}, {65535, false},
               {65537, true}, {65539, true}, {65541, false}};
  // 9 needs the trial division to include the square root itself; 65535 and 65541 are multiples of
  // 3 on either side of the prime 65537.
  for (auto c : small) EXPECT_EQ(is_small_prime(c.v), c.prime) << c.v;

  struct {
    uint32_t v;
    bool small_factor;
  } factors[] = {{59, true}, {61, false}, {3 * 61, true}, {61 * 67, false}, {59 * 59 * 7, true}};
  // The answer is not primality: 59 counts as its own small factor, while 61 * 67 = 4087 is
  // composite but has no factor small enough to be found.
  for (auto c : factors) {
    bignum x;
    bignum_from_u32(c.v, x);
    EXPECT_EQ(has_small_factor(x), c.small_factor) << c.v;
  }

  // Values above the largest Fermat base: both tests agree with GMP.
  const char* values[] = {"ffffffffffffffc5", "fffffffffffffffd", "10000000000000000000000000000000d",
                          "1000000000000000000000000000000000000000000000000000000000000007"};
  for (const char* hex : values) {
    mpz value;
    mpz_set_str(value, hex, 16);
    bignum x;
    from_mpz(value, x);
    // GMP supplies the expected answer. The Fermat test must agree with it here too, so a
    // Carmichael number does not belong in this list.
    bool composite = mpz_probab_prime_p(value, 40) == 0;
    EXPECT_EQ(fails_fermat_test(x), composite) << hex;
    EXPECT_EQ(fails_miller_rabin_test(x), composite) << hex;
  }

  // A Carmichael number (6k+1)(12k+1)(18k+1) with all factors above 547
  // passes every Fermat base but not Miller-Rabin.
  mpz a, b, c, k, carmichael;
  // Starting at k = 100 keeps the smallest factor at 601 or more, so no Fermat base shares a
  // factor with the product and gives it away. 601, 1201 and 1801 are all prime, so the search
  // stops at once with 1299963601.
  for (mpz_set_ui(k, 100);; mpz_add_ui(k, k, 1)) {
    mpz_mul_ui(a, k, 6);
    mpz_add_ui(a, a, 1);
    mpz_mul_ui(b, k, 12);
    mpz_add_ui(b, b, 1);
    mpz_mul_ui(c, k, 18);
    mpz_add_ui(c, c, 1);
    if (mpz_probab_prime_p(a, 30) && mpz_probab_prime_p(b, 30) && mpz_probab_prime_p(c, 30)) break;
  }
  mpz_mul(carmichael, a, b);
  mpz_mul(carmichael, carmichael, c);
  bignum x;
  from_mpz(carmichael, x);
  EXPECT_FALSE(has_small_factor(x));
  EXPECT_FALSE(fails_fermat_test(x));
  EXPECT_TRUE(fails_miller_rabin_test(x));

  // Random odd numbers agree with GMP's primality test.
  std::mt19937_64 random(9);
  int primes = 0;
  for (int i = 0; i < 600; ++i) {
    uint8_t bytes[24];
    // 8 to 24 bytes, so with the top bit set below each candidate is at least 2^63, far above the
    // small factors and Fermat bases.
    uint32_t size = uint32_t(8 + random() % 17);
    for (uint32_t j = 0; j < size; ++j) bytes[j] = uint8_t(random());
    bytes[0] |= 1;
    // Sets the top bit, so the top byte is not zero and the number has exactly size * 8 bits.
    bytes[size - 1] |= 0x80;
    bignum_set_bytes(size, bytes, x);
    mpz value;
    to_mpz(x, value);
    bool is_prime = mpz_probab_prime_p(value, 40) != 0;
    bool passes = !has_small_factor(x) && !fails_fermat_test(x) && !fails_miller_rabin_test(x);
    ASSERT_EQ(passes, is_prime);
    primes += is_prime;
  }
  // Agreement on composites alone would prove little, so the run must also have met enough primes.
  // The fixed seed keeps this count the same each time.
  EXPECT_GT(primes, 10);
}

TEST(key_generation_death, bad_sizes_end_the_process) {
  // The threadsafe style runs the binary again for each death test instead of continuing from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  public_key pub;
  private_key key;
  for (uint32_t bits : {1000u, 8704u, 1100u, 512u}) {
    EXPECT_DEATH(generate_key_pair(bits, pub, key), "bad size") << bits;
  }
}

}  // namespace
}  // namespace tavrin
