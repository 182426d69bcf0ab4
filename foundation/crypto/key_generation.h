// foundation/crypto/key_generation.h: making RSA key pairs and testing them.
//
// generate_key_pair draws two random primes of half the size each (random.h),
// forms the key records of public_key.h and returns only a pair that passed
// test_key_pair; unlucky candidates are silently replaced. It is slow (100
// Fermat and 98 Miller-Rabin bases per prime) and runs on its own thread at a
// client's first start. No shared state beyond the random source's lock: any
// thread may call any function.
#pragma once
#include <cstdint>

#include "foundation/crypto/bignum.h"
#include "foundation/crypto/public_key.h"

namespace tavrin {

// bits: 1024 to 8192, a multiple of 512 (anything else is a program error).
// n then has exactly `bits` bits; e is 65537 unless gcd(65537, phi) != 1, in
// which case the next odd prime that is coprime to phi.
void generate_key_pair(uint32_t bits, public_key& public_out, private_key& private_out);

// 0 when the pair round-trips raw powers, enciphered and signed values; -1 at
// the first mismatch.
int test_key_pair(const public_key& public_part, const private_key& private_part);

// The steps of the prime search, in the order they are applied to a candidate.
// x mod d = 0 for one of the odd primes 3 .. 59.
bool has_small_factor(const bignum& x);
// a^(x-1) mod x != 1 for one of the first 100 odd primes a = 3 .. 547.
bool fails_fermat_test(const bignum& x);
// Miller-Rabin over the bases 2 .. 99; x odd and at least 3.
bool fails_miller_rabin_test(const bignum& x);
// Trial division by every integer from 2 to v - 1; v at least 2.
bool is_small_prime(uint32_t v);

}  // namespace tavrin
