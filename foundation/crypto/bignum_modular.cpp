// Modular product, power, greatest common divisor and inverse of bignum records.
#include <cstring>

#include "foundation/crypto/bignum.h"
#include "foundation/crypto/bignum_record.h"
#include "foundation/program_error.h"

namespace tavrin {

using namespace bignum_words;

namespace {

// A modulus prepared once for many reductions, with the multiplication scratch.
struct modular_work {
  divisor_form modulus;
  word product[max_double_words];
  word scratch[mul_scratch_words];

  // out (room modulus.n digits) = (a x b) mod modulus; returns out's length.
  size_t mulmod(const word* a, size_t na, const word* b, size_t nb, word* out) {
    size_t np = mul(a, na, b, nb, product, scratch, mul_scratch_words);
    return divide(product, np, modulus, nullptr, nullptr, out);
  }
};

bool test_bit(const bignum& n, uint32_t bit) { return (n.bytes[bit / 8] >> (bit % 8)) & 1; }

void copy_words(const word* from, size_t n, word* to) { std::memcpy(to, from, n * sizeof(word)); }

}  // namespace

int bignum_mulmod(const bignum& a, const bignum& b, const bignum& m, bignum& out) {
  word wa[max_words], wb[max_words], wm[max_words];
  size_t na = load_record(a, wa), nb = load_record(b, wb), nm = load_record(m, wm);
  if (nm == 0) return -1;
  modular_work work;
  prepare_divisor(wm, nm, work.modulus);
  word r[max_words];
  size_t nr = work.mulmod(wa, na, wb, nb, r);
  return store_record(r, nr, out, bignum_capacity);
}

// Right to left over the exponent's bits: the result takes the running power
// at each set bit, and the running power is squared between bits. The base is
// not reduced first; the first product with it reduces it.
int bignum_modexp(const bignum& base, const bignum& exponent, const bignum& modulus, bignum& out) {
  word wb[max_words], wm[max_words];
  size_t nb = load_record(base, wb), nm = load_record(modulus, wm);
  if (nm == 0) return -1;
  uint32_t bits = bignum_bit_length(exponent);
  word result[max_words] = {1};
  size_t nr = 1;
  if (bits > 0) {
    modular_work work;
    prepare_divisor(wm, nm, work.modulus);
    word next[max_words];
    for (uint32_t i = 0; i < bits; ++i) {
      if (test_bit(exponent, i)) {
        nr = work.mulmod(result, nr, wb, nb, next);
        copy_words(next, nr, result);
      }
      if (i + 1 < bits) {
        nb = work.mulmod(wb, nb, wb, nb, next);
        copy_words(next, nb, wb);
      }
    }
  }
  return store_record(result, nr, out, bignum_capacity);
}

// x mod y into out; y non-zero.
static size_t remainder_of(const word* x, size_t nx, const word* y, size_t ny, word* out) {
  divisor_form d;
  prepare_divisor(y, ny, d);
  return divide(x, nx, d, nullptr, nullptr, out);
}

void bignum_gcd(const bignum& a, const bignum& b, bignum& out) {
  word x[max_words], y[max_words], r[max_words];
  size_t nx = load_record(a, x), ny = load_record(b, y);
  if (nx == 0 || ny == 0) program_error("bignum_gcd: zero operand");
  while (ny != 0) {
    size_t nr = remainder_of(x, nx, y, ny, r);
    copy_words(y, ny, x);
    nx = ny;
    copy_words(r, nr, y);
    ny = nr;
  }
  store_record(x, nx, out, bignum_capacity);
}

namespace {

// A non-negative cofactor of the inverse, kept with room for its growth.
struct cofactor {
  word digits[max_double_words + 1];
  size_t n;
};

// c = c + q x other, where the sum stays below the modulus.
void add_product(cofactor& c, const word* q, size_t nq, const cofactor& other, word* scratch) {
  word product[max_double_words + max_words];
  size_t np = mul(q, nq, other.digits, other.n, product, scratch, mul_scratch_words);
  if (np > max_words || c.n > max_words) program_error("bignum_modinv: cofactor overflow");
  c.n = add(c.digits, c.n, product, np, c.digits);
}

}  // namespace

// Extended Euclid with two non-negative cofactors: their alternating signs are
// settled by the final choice between m - x0 and x1.
int bignum_modinv(const bignum& a, const bignum& m, bignum& out) {
  word wa[max_words], wm[max_words];
  size_t na = load_record(a, wa), nm = load_record(m, wm);
  if (na == 0 || compare(wa, na, wm, nm) >= 0) return -1;
  bignum divisor;
  bignum_gcd(a, m, divisor);
  if (bignum_compare_u32(divisor, 1) != 0) return -1;

  word r[max_words], s[max_words], q[max_words + 1], rest[max_words];
  word scratch[mul_scratch_words];
  copy_words(wm, nm, r);
  copy_words(wa, na, s);
  size_t nr = nm, ns = na, nq = 0;
  cofactor x0{{0}, 0}, x1{{1}, 1};
  word result[max_words];
  size_t nresult;
  for (;;) {
    if (ns == 0) {
      nresult = sub(wm, nm, x0.digits, x0.n, result);
      break;
    }
    divisor_form d;
    prepare_divisor(s, ns, d);
    size_t nrest = divide(r, nr, d, q, &nq, rest);
    copy_words(rest, nrest, r);
    nr = nrest;
    add_product(x0, q, nq, x1, scratch);
    if (nr == 0) {
      copy_words(x1.digits, x1.n, result);
      nresult = x1.n;
      break;
    }
    prepare_divisor(r, nr, d);
    nrest = divide(s, ns, d, q, &nq, rest);
    copy_words(rest, nrest, s);
    ns = nrest;
    add_product(x1, q, nq, x0, scratch);
  }
  return store_record(result, nresult, out, bignum_capacity);
}

}  // namespace tavrin
