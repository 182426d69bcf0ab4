// Key records, their byte forms and the public and private operations.
#include "foundation/crypto/public_key.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"

namespace tavrin {

// Both limits are needed: the product of two 512-bit primes can have only 1023 bits.
static constexpr uint32_t min_modulus_bits = 1024;
static constexpr uint32_t min_prime_bits = 512;

static void clear(bignum& n) { std::memset(&n, 0, sizeof n); }

// Only decodes. The operations that take the key call public_key_is_valid themselves.
void public_key_from_bytes(const uint8_t bytes[public_key_size], public_key& out) {
  std::memset(&out, 0, sizeof out);
  bignum_set_bytes(key_number_size, bytes, out.n);
  out.e = get_u32le(bytes + key_number_size);
}

bool public_key_is_valid(const public_key& key) {
  // The form is tested before the length, so bignum_bit_length sees only normalised numbers.
  return key.e >= 3 && bignum_is_normalised(key.n) && bignum_bit_length(key.n) >= min_modulus_bits;
}

// Checks form and size; relations between the numbers, such as n = p q, are taken as given.
bool private_key_is_valid(const private_key& key) {
  const bignum* numbers[] = {&key.n, &key.d, &key.p, &key.q, &key.d_p, &key.d_q, &key.q_inv};
  for (const bignum* n : numbers)
    if (!bignum_is_normalised(*n)) return false;
  return bignum_bit_length(key.n) >= min_modulus_bits &&
         bignum_bit_length(key.p) >= min_prime_bits && bignum_bit_length(key.q) >= min_prime_bits;
}

int rsa_public_op(const bignum& m, bignum& out, const public_key& key) {
  if (!bignum_is_normalised(m) || !public_key_is_valid(key)) {
    clear(out);
    return -1;
  }
  bignum e;
  bignum_from_u32(key.e, e);
  if (bignum_modexp(m, e, key.n, out) < 0) {
    clear(out);
    return -1;
  }
  return 0;
}

// Garner: m1 = c^d_p mod p, m2 = c^d_q mod q, h = q_inv (m1 - m2) mod p,
// out = m2 + h q.
static int private_power(const bignum& c, bignum& out, const private_key& key) {
  bignum m1, m2, h;
  if (bignum_modexp(c, key.d_p, key.p, m1) < 0) return -1;
  if (bignum_modexp(c, key.d_q, key.q, m2) < 0) return -1;
  bignum_copy(m1, h);
  // The difference must not go below zero, so p is added first when m1 < m2. With p = 11, q = 7,
  // m1 = 2 and m2 = 5, h becomes 2 + 11 - 5 = 8. One p is enough while p is the larger prime,
  // because m2 < q < p.
  if (bignum_compare(m1, m2) < 0 && bignum_add(h, key.p, h) < 0) return -1;
  if (bignum_sub(h, m2, h) < 0) return -1;
  if (bignum_mulmod(key.q_inv, h, key.p, h) < 0) return -1;
  if (bignum_mul(h, key.q, h) < 0) return -1;
  // Continuing the example, q_inv is 8, h = 8 * 8 mod 11 = 9 and out = 5 + 9 * 7 = 68. As h <= p -
  // 1 and m2 <= q - 1, the sum is at most p q - 1 and needs no reduction.
  return bignum_add(m2, h, out);
}

int rsa_private_op(const bignum& c, bignum& out, const private_key& key) {
  // The order matters: private_power runs only on checked input. It can fail midway, so out is
  // cleared in that case too.
  if (!bignum_is_normalised(c) || !private_key_is_valid(key) || private_power(c, out, key) < 0) {
    clear(out);
    return -1;
  }
  return 0;
}

int compute_challenge_key(const uint8_t value[key_value_size], bignum& out, const public_key& key) {
  // Checked here although rsa_public_op checks again, because pad_key_block runs first and relies
  // on a modulus of sufficient size.
  if (!public_key_is_valid(key)) {
    clear(out);
    return -1;
  }
  bignum padded;
  pad_key_block(value, key, padded);
  return rsa_public_op(padded, out, key);
}

int rsa_sign_32(const uint8_t value[key_value_size], bignum& out, const private_key& key) {
  if (!private_key_is_valid(key)) {
    clear(out);
    return -1;
  }
  bignum padded;
  pad_key_block(value, key, padded);
  return rsa_private_op(padded, out, key);
}

int rsa_recover_32(const bignum& signature, uint8_t out[key_value_size], const public_key& key) {
  bignum padded;
  if (rsa_public_op(signature, padded, key) < 0) {
    std::memset(out, 0, key_value_size);
    return -1;
  }
  unpad_key_block(padded, key, out);
  return 0;
}

// A number that does not fit is a program error, so no truncated key is written.
static void put_key_number(const bignum& n, uint8_t* field) {
  if (!bignum_is_normalised(n) || n.count > key_number_size)
    program_error("key_pair_to_block: number wider than its field");
  bignum_to_bytes(n, key_number_size, field);
}

void key_pair_to_block(const public_key& public_part, const private_key& private_part,
                       uint8_t out[key_pair_block_size]) {
  // The last number ends at 1540 + 256 = 1796, so the final 16 bytes get their zeros only from
  // this line.
  std::memset(out, 0, key_pair_block_size);
  put_key_number(public_part.n, out);
  put_u32le(out + 256, public_part.e);
  put_key_number(private_part.d, out + 260);
  put_key_number(private_part.p, out + 516);
  put_key_number(private_part.q, out + 772);
  put_key_number(private_part.d_p, out + 1028);
  put_key_number(private_part.d_q, out + 1284);
  put_key_number(private_part.q_inv, out + 1540);
}

}  // namespace tavrin
