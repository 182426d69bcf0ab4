// foundation/crypto/bignum_words.h: the digit kernels under bignum.h.
//
// Numbers here are arrays of 64-bit digits, least significant first, with an
// explicit length; a length is "trimmed" when the top digit is not 0 (zero has
// length 0). Every kernel takes trimmed inputs and returns the trimmed length
// of its result. Output arrays must not overlap the inputs unless a kernel
// says otherwise. Only bignum*.cpp uses this header. No shared state.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin::bignum_words {

using word = uint64_t;

constexpr size_t max_words = 128;         // an ordinary number (1024 bytes)
constexpr size_t max_double_words = 256;  // a double-width number (2048 bytes)
// Scratch that mul() needs for operands of up to max_words digits each.
constexpr size_t mul_scratch_words = 4096;

// Both operands need at least this many significant bytes for Karatsuba.
constexpr size_t karatsuba_min_bytes = 50;

size_t trim(const word* a, size_t n);
size_t byte_length(const word* a, size_t n);

// Digits from `count` little-endian bytes (count <= 8 * room); returns the
// trimmed length.
size_t load(const uint8_t* bytes, uint32_t count, word* out);
// Writes the digits as little-endian bytes and returns the significant count.
uint32_t store(const word* a, size_t n, uint8_t* bytes);

int compare(const word* a, size_t na, const word* b, size_t nb);

// out (room for max(na, nb) + 1 digits) = a + b. out may equal a or b.
size_t add(const word* a, size_t na, const word* b, size_t nb, word* out);
// out = a - b, which must not be negative. out may equal a or b.
size_t sub(const word* a, size_t na, const word* b, size_t nb, word* out);
// Adds b into a at digit offset `at`; a has room for the whole sum, whose
// digits above a's trimmed length must be zero. Returns the new length.
size_t add_at(word* a, size_t na, const word* b, size_t nb, size_t at);

// out (room for na + nb digits) = a x b; scratch holds `scratch_words`
// digits (mul_scratch_words is enough for operands of up to max_words).
size_t mul(const word* a, size_t na, const word* b, size_t nb, word* out, word* scratch,
           size_t scratch_words);

// A non-zero divisor shifted so that its top digit has its top bit set.
struct divisor_form {
  word v[max_words];
  size_t n;
  unsigned shift;
  word reciprocal;  // floor((W^2 - 1) / v[n - 1]) - W, W = 2^64
};
void prepare_divisor(const word* v, size_t nv, divisor_form& out);

// Long division of u (at most max_double_words digits) by the divisor.
// quotient (room for nu - n + 1 digits) may be null; its length goes to
// *quotient_length. The remainder (room for d.n digits) may be null.
// Returns the remainder's length (0 when it is not asked for).
size_t divide(const word* u, size_t nu, const divisor_form& d, word* quotient, size_t* quotient_length,
              word* remainder);

}  // namespace tavrin::bignum_words
