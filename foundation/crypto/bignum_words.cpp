/*
 * Does unsigned arithmetic on long numbers in 64-bit digits, with 128-bit intermediates whose
 * upper word supplies the carry. mul trims its operands and picks the schoolbook loop or a
 * Karatsuba step, which calls mul again for three smaller products. Division takes two calls:
 * prepare_divisor shifts the divisor and computes a reciprocal, and divide then reads that form,
 * which can serve many dividends. The room behind each pointer is the caller's duty.
 */
#include "foundation/crypto/bignum_words.h"

#include <bit>

#include "foundation/bytes.h"
#include "foundation/program_error.h"

namespace tavrin::bignum_words {

using wide = unsigned __int128;

size_t trim(const word* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

size_t byte_length(const word* a, size_t n) {
  n = trim(a, n);
  if (n == 0) return 0;
  // The top digit's bits are rounded up to bytes: two digits with 0x1FF on top give 8 + (9 + 7) /
  // 8 = 10.
  return 8 * (n - 1) + (64 - size_t(std::countl_zero(a[n - 1])) + 7) / 8;
}

size_t load(const uint8_t* bytes, uint32_t count, word* out) {
  size_t whole = count / 8;
  for (size_t i = 0; i < whole; ++i) out[i] = get_u64le(bytes + 8 * i);
  size_t n = whole;
  if (count % 8 != 0) {
    word top = 0;
    for (uint32_t i = count; i > 8 * whole; --i) top = (top << 8) | bytes[i - 1];
    out[n++] = top;
  }
  return trim(out, n);
}

uint32_t store(const word* a, size_t n, uint8_t* bytes) {
  size_t count = byte_length(a, n);
  size_t whole = count / 8;
  for (size_t i = 0; i < whole; ++i) put_u64le(bytes + 8 * i, a[i]);
  for (size_t i = 8 * whole; i < count; ++i) bytes[i] = uint8_t(a[whole] >> (8 * (i - 8 * whole)));
  return uint32_t(count);
}

int compare(const word* a, size_t na, const word* b, size_t nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i > 0; --i) {
    if (a[i - 1] != b[i - 1]) return a[i - 1] < b[i - 1] ? -1 : 1;
  }
  return 0;
}

size_t add(const word* a, size_t na, const word* b, size_t nb, word* out) {
  if (na < nb) {
    const word* t = a;
    a = b;
    b = t;
    size_t tn = na;
    na = nb;
    nb = tn;
  }
  word carry = 0;
  for (size_t i = 0; i < nb; ++i) {
    wide s = wide(a[i]) + b[i] + carry;
    out[i] = word(s);
    carry = word(s >> 64);
  }
  for (size_t i = nb; i < na; ++i) {
    word s = a[i] + carry;
    carry = s < carry;
    out[i] = s;
  }
  if (carry == 0) return na;
  out[na] = carry;
  return na + 1;
}

size_t sub(const word* a, size_t na, const word* b, size_t nb, word* out) {
  word borrow = 0;
  for (size_t i = 0; i < nb; ++i) {
    wide d = wide(a[i]) - b[i] - borrow;
    out[i] = word(d);
    // A negative difference wraps to a 128-bit value whose upper word is all ones, so one bit of
    // it is the borrow: 0 - 1 leaves the digit 2^64 - 1 and borrow 1.
    borrow = word(d >> 64) & 1;
  }
  for (size_t i = nb; i < na; ++i) {
    word d = a[i] - borrow;
    borrow = a[i] < borrow;
    out[i] = d;
  }
  if (borrow != 0) program_error("bignum_words::sub: negative difference");
  return trim(out, na);
}

size_t add_at(word* a, size_t na, const word* b, size_t nb, size_t at) {
  word carry = 0;
  for (size_t i = 0; i < nb; ++i) {
    wide s = wide(a[at + i]) + b[i] + carry;
    a[at + i] = word(s);
    carry = word(s >> 64);
  }
  size_t end = at + nb;
  // The carry may run past na into the zero digits there; a digit that is 0 after the increment
  // has wrapped and passes it on.
  for (; carry != 0; ++end) {
    a[end] += 1;
    carry = a[end] == 0;
  }
  if (end < na) end = na;
  return trim(a, end);
}

static void mul_schoolbook(const word* a, size_t na, const word* b, size_t nb, word* out) {
  for (size_t i = 0; i < na + nb; ++i) out[i] = 0;
  for (size_t i = 0; i < na; ++i) {
    word carry = 0;
    word ai = a[i];
    for (size_t j = 0; j < nb; ++j) {
      // Cannot overflow: with W = 2^64 the largest case is (W - 1)^2 + 2(W - 1) = W^2 - 1.
      wide t = wide(ai) * b[j] + out[i + j] + carry;
      out[i + j] = word(t);
      carry = word(t >> 64);
    }
    out[i + nb] = carry;
  }
}

// a = a1 x W^h + a0, b = b1 x W^h + b0 with h half the shorter operand;
// z0 = a0 b0 goes to out[0, 2h), z2 = a1 b1 to out[2h, na + nb), and the
// middle term (a0 + a1)(b0 + b1) - z0 - z2 is added at digit h.
static void mul_karatsuba(const word* a, size_t na, const word* b, size_t nb, word* out,
                          word* scratch, size_t scratch_words) {
  // Both operands have at least 50 bytes, thus 7 digits, so h is at least 3 and even the sums of
  // halves are shorter than the operands, which ends the recursion.
  size_t h = (na < nb ? na : nb) / 2;
  size_t na0 = trim(a, h), nb0 = trim(b, h);
  size_t na1 = na - h, nb1 = nb - h;

  mul(a, na0, b, nb0, out, scratch, scratch_words);
  // mul clears its output only up to the lengths it was given, so the gap left by trimmed low
  // halves is zeroed here.
  for (size_t i = na0 + nb0; i < 2 * h; ++i) out[i] = 0;
  mul(a + h, na1, b + h, nb1, out + 2 * h, scratch, scratch_words);

  // A high half is at least as long as its low half, so one extra digit holds each sum. For
  // 8-digit operands h is 4, and the sums and their product take 5 + 5 + 10 = 20 words.
  size_t sum_a_room = na1 + 1, sum_b_room = nb1 + 1;
  size_t used = sum_a_room + sum_b_room + sum_a_room + sum_b_room;
  if (used > scratch_words) program_error("bignum multiplication: scratch too small");
  word* sum_a = scratch;
  word* sum_b = sum_a + sum_a_room;
  word* middle = sum_b + sum_b_room;
  size_t nsa = add(a, na0, a + h, na1, sum_a);
  size_t nsb = add(b, nb0, b + h, nb1, sum_b);
  size_t nm = mul(sum_a, nsa, sum_b, nsb, middle, scratch + used, scratch_words - used);
  // Both outer products must be subtracted before add_at changes out; the middle product contains
  // them, so neither difference is negative.
  nm = sub(middle, nm, out, trim(out, 2 * h), middle);
  nm = sub(middle, nm, out + 2 * h, trim(out + 2 * h, na1 + nb1), middle);
  add_at(out, trim(out, na + nb), middle, nm, h);
}

size_t mul(const word* a, size_t na, const word* b, size_t nb, word* out, word* scratch,
           size_t scratch_words) {
  size_t room = na + nb;
  na = trim(a, na);
  nb = trim(b, nb);
  if (na == 0 || nb == 0) {
    for (size_t i = 0; i < room; ++i) out[i] = 0;
    return 0;
  }
  if (byte_length(a, na) >= karatsuba_min_bytes && byte_length(b, nb) >= karatsuba_min_bytes) {
    mul_karatsuba(a, na, b, nb, out, scratch, scratch_words);
  } else {
    mul_schoolbook(a, na, b, nb, out);
  }
  for (size_t i = na + nb; i < room; ++i) out[i] = 0;
  return trim(out, na + nb);
}

void prepare_divisor(const word* v, size_t nv, divisor_form& out) {
  nv = trim(v, nv);
  if (nv == 0 || nv > max_words) program_error("bignum division: bad divisor");
  unsigned s = unsigned(std::countl_zero(v[nv - 1]));
  for (size_t i = nv; i-- > 0;) {
    word low = (s != 0 && i > 0) ? v[i - 1] >> (64 - s) : 0;
    out.v[i] = (v[i] << s) | low;
  }
  out.n = nv;
  out.shift = s;
  // A top digit of at least W / 2 keeps this quotient between W and 2W - 1, so the cast cuts off
  // exactly one W: W / 2 gives W - 1, and W - 1 gives 1.
  out.reciprocal = word(~wide(0) / out.v[nv - 1]);  // the W of the quotient drops out
}

// (u1 W + u0) / d for a normalised d and u1 < d, by multiplying with the
// divisor's reciprocal instead of dividing (Moller and Granlund).
static inline word divide_digit(word u1, word u0, word d, word reciprocal, word& rest) {
  wide q = wide(reciprocal) * u1 + ((wide(u1) << 64) | u0);
  word q1 = word(q >> 64) + 1, q0 = word(q);
  word r = u0 - q1 * d;
  // A remainder above q0 shows that the candidate digit was one too high and the subtraction
  // wrapped.
  if (r > q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  rest = r;
  return q1;
}

size_t divide(const word* u, size_t nu, const divisor_form& d, word* quotient, size_t* quotient_length,
              word* remainder) {
  nu = trim(u, nu);
  if (nu > max_double_words) program_error("bignum division: dividend too long");
  size_t nv = d.n;
  unsigned s = d.shift;
  if (nu < nv) {
    if (quotient_length) *quotient_length = 0;
    if (remainder)
      for (size_t i = 0; i < nu; ++i) remainder[i] = u[i];
    return nu;
  }
  word q_digits[max_double_words + 1];
  word* q = quotient ? quotient : q_digits;

  // The general loop reads the divisor's second digit, which is absent here. As rest stays below
  // v0, each quotient digit fits one word.
  if (nv == 1) {
    word v0 = d.v[0] >> s;
    word rest = 0;
    for (size_t j = nu; j-- > 0;) {
      wide num = (wide(rest) << 64) | u[j];
      q[j] = word(num / v0);
      rest = word(num - wide(q[j]) * v0);
    }
    if (quotient_length) *quotient_length = trim(q, nu);
    if (remainder) remainder[0] = rest;
    return rest != 0 ? 1 : 0;
  }

  // un = u shifted like the divisor, one digit longer.
  word un[max_double_words + 1];
  un[nu] = s != 0 ? u[nu - 1] >> (64 - s) : 0;
  for (size_t i = nu; i-- > 0;) {
    word low = (s != 0 && i > 0) ? u[i - 1] >> (64 - s) : 0;
    un[i] = (u[i] << s) | low;
  }

  const word* vn = d.v;
  word vtop = vn[nv - 1], vnext = vn[nv - 2];
  // On entry to each round the digits un[j+1 .. j+nv] form a number below the divisor, so u1 is at
  // most vtop and the quotient digit fits one word.
  for (size_t j = nu - nv + 1; j-- > 0;) {
    // Estimate the digit from the top two remainder digits, refined with the
    // divisor's second digit: never below the true digit, at most one above.
    word u1 = un[j + nv], u0 = un[j + nv - 1];
    word qhat, rhat;
    bool refine = true;
    if (u1 >= vtop) {  // u1 == vtop: the estimate starts at W - 1
      qhat = ~word(0);
      rhat = u0 + vtop;
      refine = rhat >= vtop;  // no wrap: rhat < W
    } else {
      qhat = divide_digit(u1, u0, vtop, d.reciprocal, rhat);
    }
    // Each pass adds vtop, at least W / 2, to rhat, so at most two passes run before rhat reaches
    // W, where the condition can no longer hold.
    while (refine && wide(qhat) * vnext > ((wide(rhat) << 64) | un[j + nv - 2])) {
      --qhat;
      word before = rhat;
      rhat += vtop;
      refine = rhat >= before;
    }
    // un[j .. j+nv] -= qhat x vn
    word owed = 0;  // carry of the product and borrow of the difference together
    for (size_t i = 0; i < nv; ++i) {
      wide p = wide(qhat) * vn[i] + owed;
      word low = word(p), x = un[i + j];
      // The sum fits: p is at most (W - 1) x W, so its high word reaches W - 1 only with a low
      // word of 0, which causes no borrow.
      owed = word(p >> 64) + (x < low);
      un[i + j] = x - low;
    }
    bool negative = un[j + nv] < owed;
    un[j + nv] -= owed;
    if (negative) {  // one above: add the divisor back once
      --qhat;
      word add_carry = 0;
      for (size_t i = 0; i < nv; ++i) {
        wide sum = wide(un[i + j]) + vn[i] + add_carry;
        un[i + j] = word(sum);
        add_carry = word(sum >> 64);
      }
      // The carry brings the wrapped top digit back to 0; after the last round the remainder's
      // shift reads that digit as un[nv].
      un[j + nv] += add_carry;
    }
    q[j] = qhat;
  }
  if (quotient_length) *quotient_length = trim(q, nu - nv + 1);
  if (remainder) {
    for (size_t i = 0; i < nv; ++i) {
      word high = (s != 0) ? un[i + 1] << (64 - s) : 0;
      remainder[i] = (un[i] >> s) | high;
    }
    return trim(remainder, nv);
  }
  return 0;
}

}  // namespace tavrin::bignum_words
