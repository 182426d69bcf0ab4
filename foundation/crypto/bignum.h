// foundation/crypto/bignum.h: unsigned multi-precision integers of up to
// 8192 bits, for the public-key layer (public_key.h).
//
// A number lives in a fixed-size record, never on the heap: a byte count and
// the value little-endian (byte 0 least significant). Normal form: count is at
// most the record's capacity and, when not 0, the byte at count - 1 is not 0;
// zero has count 0. Bytes at or above count have no meaning. Every operation
// returns its result in normal form. A double-width record (2048 bytes) holds
// a full product of two ordinary numbers and the dividend of a division; only
// the operations declared for it accept or produce it.
//
// Capacity limits are preconditions: an operand whose count exceeds its
// record's capacity (or what the operation accepts) ends the process through
// program_error. Results that do not fit are reported by a negative return.
// `out` may be the same record as an operand.
//
// Multiplication switches from the schoolbook method to Karatsuba when both
// operands have 50 significant bytes or more; division is long division with
// a digit estimate and one correction; the modular power runs right to left
// over the exponent's bits. The work is done in 64-bit digits on stack
// temporaries; the records only hold the bytes.
//
// No shared state: any number of threads may compute at the same time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr uint32_t bignum_capacity = 1024;         // bytes of an ordinary number
constexpr uint32_t bignum_double_capacity = 2048;  // bytes of a double-width number

struct bignum {
  uint32_t count;                  // significant bytes; 0 is the number zero
  uint8_t bytes[bignum_capacity];  // little-endian value
};

struct bignum_double {
  uint32_t count;
  uint8_t bytes[bignum_double_capacity];
};

// out = value (count 0 for 0, else 1 to 4 bytes).
void bignum_from_u32(uint32_t value, bignum& out);
// The value of n, which has at most 4 bytes.
uint32_t bignum_to_u32(const bignum& n);

// out = the little-endian bytes with high zero bytes dropped; count is at most
// the record's capacity.
void bignum_set_bytes(uint32_t count, const void* bytes, bignum& out);
void bignum_set_bytes(uint32_t count, const void* bytes, bignum_double& out);

// Writes exactly `width` bytes little-endian: zeros above the number; a longer
// number is cut to its low `width` bytes without report.
void bignum_to_bytes(const bignum& n, uint32_t width, void* out);
void bignum_to_bytes(const bignum_double& n, uint32_t width, void* out);

// Reads hexadecimal digits (most significant first) between optional spaces;
// the text ends by its length or by a zero byte. 0; -1 the value needs more
// than 1024 bytes; -2 a character that is not a digit or space (out then holds
// the digits read so far).
int bignum_from_hex(const char* text, size_t length, bignum& out);

void bignum_copy(const bignum& source, bignum& destination);

// True when count is within capacity and the top byte is not 0 (or count is 0).
bool bignum_is_normalised(const bignum& n);
// Bits up to and including the highest set bit; 0 for zero.
uint32_t bignum_bit_length(const bignum& n);

// -1 when a < b, 0 when equal, 1 when a > b.
int bignum_compare(const bignum& a, const bignum& b);
int bignum_compare_u32(const bignum& n, uint32_t value);

// out = a + b; -1 when the sum needs more than 1024 bytes (out unchanged).
int bignum_add(const bignum& a, const bignum& b, bignum& out);
// The same with the capacity (1024 or 2048) as a further argument.
int bignum_add(const bignum_double& a, const bignum_double& b, bignum_double& out,
               uint32_t capacity);
// out = a - b; -1 when a < b (out unchanged).
int bignum_sub(const bignum& a, const bignum& b, bignum& out);

// out = a x b; -1 when the product needs more than 1024 bytes (out unchanged).
int bignum_mul(const bignum& a, const bignum& b, bignum& out);
// The full product, up to 2048 bytes.
void bignum_mul(const bignum& a, const bignum& b, bignum_double& out);

// Quotient and remainder of dividend / divisor; either output may be null.
// -1 when the divisor is 0 (outputs unchanged).
int bignum_divmod(const bignum_double& dividend, const bignum& divisor, bignum_double* quotient,
                  bignum* remainder);
// out = a mod m; -1 when m is 0.
int bignum_mod(const bignum& a, const bignum& m, bignum& out);
// out = (a x b) mod m, the product formed at double width; -1 when m is 0.
int bignum_mulmod(const bignum& a, const bignum& b, const bignum& m, bignum& out);
// out = base^exponent mod modulus (1 for exponent 0, whatever the modulus);
// -1 when the modulus is 0. The base need not be below the modulus.
int bignum_modexp(const bignum& base, const bignum& exponent, const bignum& modulus, bignum& out);

// out = greatest common divisor; a and b must both be non-zero.
void bignum_gcd(const bignum& a, const bignum& b, bignum& out);
// out = the x in 1..m-1 with a x x = 1 mod m; -1 when a is 0, a >= m, or
// gcd(a, m) is not 1.
int bignum_modinv(const bignum& a, const bignum& m, bignum& out);

}  // namespace tavrin
