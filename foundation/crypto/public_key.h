// foundation/crypto/public_key.h: the system's RSA layer on bignum.h.
//
// Serves the key exchange at login (a 32-byte secret enciphered under the
// receiver's public key), the signatures of executables (executable_signature.h)
// and key generation (key_generation.h). Encryption and signature share one
// padding of the system's own, not PKCS #1: a 32-byte value masked with
// SHA-512 and a 64-byte random seed. Peers and signed files depend on that
// padding and on the byte layouts below; everything is little-endian.
//
// Byte form of a public key (public_key_size bytes):
//   0    256  n, little-endian, zero-filled above its top byte
//   256  4    e, u32 little-endian
// key_pair_block (key_pair_block_size bytes), every number zero-filled to 256:
//   0 n, 256 e (u32), 260 d, 516 p, 772 q, 1028 d_p, 1284 d_q, 1540 q_inv,
//   1796..1811 zero (left for the caller)
//
// Failures: invalid keys or non-normalised inputs make the operations clear
// their output and return -1. unpad_key_block cannot detect a wrong key: the
// caller compares the 32 decoded bytes with what it expects.
//
// No shared state apart from the random source's lock (random.h): any thread
// may call any function. Secrets and temporaries live on the stack.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/crypto/bignum.h"

namespace tavrin {

constexpr size_t key_number_size = 256;  // bytes of a number in the byte forms
constexpr size_t public_key_size = 260;
constexpr size_t key_pair_block_size = 1812;
constexpr size_t key_value_size = 32;    // the secret carried by one key block

struct public_key {
  bignum n;    // modulus
  uint32_t e;  // public exponent
};

struct private_key {
  bignum n;      // modulus
  bignum d;      // private exponent
  bignum p;      // the larger prime
  bignum q;      // the smaller prime
  bignum d_p;    // d mod (p - 1)
  bignum d_q;    // d mod (q - 1)
  bignum q_inv;  // q^-1 mod p
};

// out zeroed, then n from the first 256 bytes and e from the next 4.
void public_key_from_bytes(const uint8_t bytes[public_key_size], public_key& out);

// e at least 3, n normalised and at least 1024 bits.
bool public_key_is_valid(const public_key& key);
// All seven numbers normalised, n at least 1024 bits, p and q at least 512.
bool private_key_is_valid(const private_key& key);

// out = m^e mod n; m need not be below n. -1 (out zeroed) when m is not
// normalised, the key is not valid or the power fails.
int rsa_public_op(const bignum& m, bignum& out, const public_key& key);
// out = c^d mod n through the remainder theorem (two half-size powers).
// -1 (out zeroed) when c is not normalised, the key is not valid or a step fails.
int rsa_private_op(const bignum& c, bignum& out, const private_key& key);

// out = the padded form of the 32-byte value, below n. The modulus must have
// at least 776 bits (every valid key has).
void pad_key_block(const uint8_t value[key_value_size], const bignum& n, bignum& out);
void pad_key_block(const uint8_t value[key_value_size], const public_key& key, bignum& out);
void pad_key_block(const uint8_t value[key_value_size], const private_key& key, bignum& out);
// The 32-byte value decoded from m under the modulus n; never fails.
void unpad_key_block(const bignum& m, const bignum& n, uint8_t out[key_value_size]);
void unpad_key_block(const bignum& m, const public_key& key, uint8_t out[key_value_size]);
void unpad_key_block(const bignum& m, const private_key& key, uint8_t out[key_value_size]);

// Pads the value and enciphers it under the public key: rsa_public_op's result.
// -1 (out zeroed) also when the key is not valid.
int compute_challenge_key(const uint8_t value[key_value_size], bignum& out, const public_key& key);
// Pads the value with the private key's modulus, then rsa_private_op.
int rsa_sign_32(const uint8_t value[key_value_size], bignum& out, const private_key& key);
// rsa_public_op, then unpad_key_block; -1 with out zeroed when the power fails.
int rsa_recover_32(const bignum& signature, uint8_t out[key_value_size], const public_key& key);

// Writes the key_pair_block; every number must fit in 256 bytes.
void key_pair_to_block(const public_key& public_part, const private_key& private_part,
                       uint8_t out[key_pair_block_size]);

}  // namespace tavrin
