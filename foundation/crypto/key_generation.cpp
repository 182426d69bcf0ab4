/*
 * Searches for random primes, derives an RSA key pair from two of them and tries the pair out
 * before handing it over. random_prime redraws until a candidate passes all three filters, and
 * generate_key_candidate computes the key fields from the results. generate_key_pair repeats the
 * whole process when the primes are equal or test_key_pair finds a mismatch. A failed arithmetic
 * step is not retried but ends in program_error.
 */
#include "foundation/crypto/key_generation.h"

#include <cstring>

#include "foundation/crypto/random.h"
#include "foundation/program_error.h"

namespace tavrin {

static constexpr uint32_t first_public_exponent = 65537;

// Every arithmetic step of key generation succeeds for the sizes allowed.
static void must(int rc) {
  if (rc < 0) program_error("key generation: arithmetic step failed");
}

bool is_small_prime(uint32_t v) {
  if (v < 2) program_error("is_small_prime: value below 2");
  for (uint32_t d = 2; d < v; ++d)
    if (v % d == 0) return false;
  return true;
}

bool has_small_factor(const bignum& x) {
  static constexpr uint32_t small_primes[16] = {3,  5,  7,  11, 13, 17, 19, 23,
                                                29, 31, 37, 41, 43, 47, 53, 59};
  bignum d, rest;
  for (uint32_t p : small_primes) {
    bignum_from_u32(p, d);
    must(bignum_mod(x, d, rest));
    if (rest.count == 0) return true;
  }
  return false;
}

bool fails_fermat_test(const bignum& x) {
  bignum one, x_minus_1, a, power;
  bignum_from_u32(1, one);
  must(bignum_sub(x, one, x_minus_1));
  uint32_t tested = 0;
  // Only prime bases count towards the 100, so 9 and 15 are skipped. For a prime x that does not
  // divide the base the power is 1, so another result rules x out.
  for (uint32_t base = 3; tested < 100; base += 2) {
    if (!is_small_prime(base)) continue;
    ++tested;
    bignum_from_u32(base, a);
    must(bignum_modexp(a, x_minus_1, x, power));
    if (bignum_compare_u32(power, 1) != 0) return true;
  }
  return false;
}

// n = n / 2, the low bit dropped.
static void halve(bignum& n) {
  // Works from the low byte up, so the next byte is still unshifted when its low bit is taken: 02
  // 01 (258) becomes 81 00, and the count drops to 1 (129).
  for (uint32_t i = 0; i < n.count; ++i) {
    uint8_t next = i + 1 < n.count ? n.bytes[i + 1] : 0;
    n.bytes[i] = uint8_t((n.bytes[i] >> 1) | (next << 7));
  }
  if (n.count > 0 && n.bytes[n.count - 1] == 0) --n.count;
}

bool fails_miller_rabin_test(const bignum& x) {
  bignum one, x_minus_1, d, a, y;
  bignum_from_u32(1, one);
  must(bignum_sub(x, one, x_minus_1));
  bignum_copy(x_minus_1, d);
  uint32_t s = 0;
  // Splits x - 1 into d x 2^s with d odd: 13 gives 12 = 3 x 2^2. The count test ends the loop for
  // x = 1, where d is 0.
  while (d.count > 0 && (d.bytes[0] & 1) == 0) {
    halve(d);
    ++s;
  }
  if (d.count == 0) return true;
  if (s == 0) program_error("fails_miller_rabin_test: even candidate");
  for (uint32_t base = 2; base < 100; ++base) {
    bignum_from_u32(base, a);
    must(bignum_modexp(a, d, x, y));
    bool passes = bignum_compare_u32(y, 1) == 0 || bignum_compare(y, x_minus_1) == 0;
    // Squares up to s - 1 times in search of x - 1. For x = 13 and base 2, y starts at 2^3 = 8,
    // and one squaring gives 64 mod 13 = 12, a pass.
    for (uint32_t r = 1; r < s && !passes; ++r) {
      must(bignum_mulmod(y, y, x, y));
      // The previous y was then a square root of 1 other than 1 and x - 1, which no prime modulus
      // has.
      if (bignum_compare_u32(y, 1) == 0) return true;
      passes = bignum_compare(y, x_minus_1) == 0;
    }
    if (!passes) return true;
  }
  return false;
}

// Random odd number of `size` bytes with the top two bits set.
static void random_prime_candidate(uint32_t size, bignum& out) {
  uint8_t bytes[bignum_capacity];
  gen_random(size, bytes);
  bytes[0] |= 1;
  // Each prime is thus at least 3/4 of its range, and the product at least 9/16, so n keeps its
  // full bit length.
  bytes[size - 1] |= 0xC0;
  bignum_set_bytes(size, bytes, out);
}

static void random_prime(uint32_t size, bignum& out) {
  for (;;) {
    random_prime_candidate(size, out);
    // The cheap divisions come first, so most composites are dropped before the costly modular
    // powers.
    if (!has_small_factor(out) && !fails_fermat_test(out) && !fails_miller_rabin_test(out)) return;
  }
}

// 0 with a complete pair, -1 when the two primes came out equal.
static int generate_key_candidate(uint32_t size, public_key& public_out, private_key& private_out) {
  std::memset(&public_out, 0, sizeof public_out);
  std::memset(&private_out, 0, sizeof private_out);
  bignum first, second;
  random_prime(size / 2, first);
  random_prime(size / 2, second);
  int order = bignum_compare(first, second);
  // With equal primes (p - 1)(q - 1) would not be phi of n, and q would have no inverse modulo p.
  if (order == 0) return -1;
  bignum& p = private_out.p;
  bignum& q = private_out.q;
  bignum_copy(order > 0 ? first : second, p);
  bignum_copy(order > 0 ? second : first, q);

  bignum one, p_minus_1, q_minus_1, phi, e, divisor;
  bignum_from_u32(1, one);
  must(bignum_mul(p, q, private_out.n));
  must(bignum_sub(p, one, p_minus_1));
  must(bignum_sub(q, one, q_minus_1));
  must(bignum_mul(p_minus_1, q_minus_1, phi));

  uint32_t exponent = first_public_exponent;
  for (;;) {
    if (is_small_prime(exponent)) {
      bignum_from_u32(exponent, e);
      bignum_gcd(e, phi, divisor);
      if (bignum_compare_u32(divisor, 1) == 0) break;
    }
    exponent += 2;
  }
  must(bignum_modinv(e, phi, private_out.d));
  must(bignum_mod(private_out.d, p_minus_1, private_out.d_p));
  must(bignum_mod(private_out.d, q_minus_1, private_out.d_q));
  must(bignum_modinv(q, p, private_out.q_inv));
  bignum_copy(private_out.n, public_out.n);
  public_out.e = exponent;
  return 0;
}

void generate_key_pair(uint32_t bits, public_key& public_out, private_key& private_out) {
  if (bits < 1024 || bits > 8192 || bits % 512 != 0) program_error("generate_key_pair: bad size");
  for (;;) {
    if (generate_key_candidate(bits / 8, public_out, private_out) == 0 &&
        test_key_pair(public_out, private_out) == 0)
      return;
  }
}

static void test_value(uint32_t i, uint8_t value[key_value_size]) {
  std::memset(value, 0, key_value_size);
  // One byte is set, at a position that moves with i; for the callers' values it is not zero, as
  // 1101 gives 77.
  value[i % key_value_size] = uint8_t(i);
}

int test_key_pair(const public_key& public_part, const private_key& private_part) {
  bignum x, y;
  for (uint32_t i = 1100; i < 1348; i += 7) {
    bignum_from_u32(i, x);
    must(rsa_public_op(x, y, public_part));
    // Overwrites x, so the comparison with i checks the full round trip.
    must(rsa_private_op(y, x, private_part));
    if (bignum_compare_u32(x, i) != 0) return -1;
  }
  uint8_t value[key_value_size], decoded[key_value_size];
  for (uint32_t i = 1101; i < 1248; i += 7) {
    test_value(i, value);
    must(compute_challenge_key(value, x, public_part));
    must(rsa_private_op(x, y, private_part));
    unpad_key_block(y, private_part, decoded);
    if (std::memcmp(value, decoded, key_value_size) != 0) return -1;
  }
  // Here the private key acts first and the public key undoes it, the reverse of the loops above.
  for (uint32_t i = 1102; i < 1248; i += 7) {
    test_value(i, value);
    must(rsa_sign_32(value, x, private_part));
    must(rsa_recover_32(x, decoded, public_part));
    if (std::memcmp(value, decoded, key_value_size) != 0) return -1;
  }
  return 0;
}

}  // namespace tavrin
