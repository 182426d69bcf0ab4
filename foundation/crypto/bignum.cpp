// Conversions, comparison and the four operations on bignum records.
#include "foundation/crypto/bignum.h"

#include <cstring>

#include "foundation/crypto/bignum_record.h"
#include "foundation/hex_text.h"
#include "foundation/program_error.h"

namespace tavrin {

using namespace bignum_words;

// Peels off the low byte each round, so the last byte written is never zero and the result is in
// normal form: 0x1234 gives bytes 34 12 and count 2, and 0 writes no byte at all.
void bignum_from_u32(uint32_t value, bignum& out) {
  uint32_t count = 0;
  while (value != 0) {
    out.bytes[count++] = uint8_t(value);
    value >>= 8;
  }
  out.count = count;
}

uint32_t bignum_to_u32(const bignum& n) {
  if (n.count > 4) program_error("bignum_to_u32: more than 4 bytes");
  uint32_t value = 0;
  // Runs from the top byte down, so each earlier byte moves up by 8 bits; a count of 0 skips the
  // loop and gives 0.
  for (uint32_t i = n.count; i > 0; --i) value = (value << 8) | n.bytes[i - 1];
  return value;
}

template <class Record>
static void set_bytes(uint32_t count, const void* bytes, Record& out) {
  // Tested before the zero bytes are dropped, so high zeros count towards the limit even if the
  // value itself would fit.
  if (count > sizeof(out.bytes)) program_error("bignum_set_bytes: too many bytes");
  auto p = static_cast<const uint8_t*>(bytes);
  while (count > 0 && p[count - 1] == 0) --count;
  // memmove, because the source may lie inside out.bytes.
  std::memmove(out.bytes, p, count);
  out.count = count;
}

void bignum_set_bytes(uint32_t count, const void* bytes, bignum& out) {
  set_bytes(count, bytes, out);
}
void bignum_set_bytes(uint32_t count, const void* bytes, bignum_double& out) {
  set_bytes(count, bytes, out);
}

template <class Record>
static void to_bytes(const Record& n, uint32_t width, void* out) {
  check_record(n);
  auto p = static_cast<uint8_t*>(out);
  uint32_t copied = n.count < width ? n.count : width;
  std::memcpy(p, n.bytes, copied);
  std::memset(p + copied, 0, width - copied);
}

void bignum_to_bytes(const bignum& n, uint32_t width, void* out) { to_bytes(n, width, out); }
void bignum_to_bytes(const bignum_double& n, uint32_t width, void* out) {
  to_bytes(n, width, out);
}

// n = n x 16 + digit; false when the product needs more than the capacity.
static bool append_hex_digit(bignum& n, int digit) {
  // Multiplying by 16 moves the top half-byte into a new byte, which a full record has no room
  // for. A top byte below 0x10 still fits.
  if (n.count == bignum_capacity && (n.bytes[n.count - 1] >> 4) != 0) return false;
  uint8_t carry = uint8_t(digit);
  for (uint32_t i = 0; i < n.count; ++i) {
    uint8_t b = n.bytes[i];
    // Each byte's high half becomes the low half of the next one: 0x1F with digit 3 turns byte 0
    // into F3 and carries 1, which is appended to give 0x1F3.
    n.bytes[i] = uint8_t((b << 4) | carry);
    carry = uint8_t(b >> 4);
  }
  // A zero carry is not stored, so leading zeros in the text leave count at 0 and the number stays
  // in normal form.
  if (carry != 0) n.bytes[n.count++] = carry;
  return true;
}

int bignum_from_hex(const char* text, size_t length, bignum& out) {
  out.count = 0;
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  for (; i < length; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) break;
    // out keeps the digits accepted before this one, so it is changed even on failure.
    if (!append_hex_digit(out, digit)) return -1;
  }
  while (i < length && text[i] == ' ') ++i;
  // The length is tested first so that text[i] is not read past the end. Text that is empty or all
  // spaces gives zero and succeeds, while "12 34" stops at the 3 with -2 and leaves 0x12 in out.
  if (i == length || text[i] == '\0') return 0;
  return -2;
}

void bignum_copy(const bignum& source, bignum& destination) {
  check_record(source);
  // memcpy must not be given overlapping ranges, so copying a record to itself ends here, after
  // its count has been checked.
  if (&source == &destination) return;
  destination.count = source.count;
  std::memcpy(destination.bytes, source.bytes, source.count);
}

bool bignum_is_normalised(const bignum& n) {
  if (n.count > bignum_capacity) return false;
  return n.count == 0 || n.bytes[n.count - 1] != 0;
}

uint32_t bignum_bit_length(const bignum& n) {
  check_record(n);
  uint32_t count = n.count;
  while (count > 0 && n.bytes[count - 1] == 0) --count;
  if (count == 0) return 0;
  uint32_t bits = 8 * count;
  // Takes off one bit for each leading zero of the top byte: 0x13 needs three shifts, leaving 8 *
  // count - 3. The loop ends because that byte is not zero.
  for (uint8_t top = n.bytes[count - 1]; (top & 0x80) == 0; top = uint8_t(top << 1)) --bits;
  return bits;
}

int bignum_compare(const bignum& a, const bignum& b) {
  word wa[max_words], wb[max_words];
  size_t na = load_record(a, wa), nb = load_record(b, wb);
  return compare(wa, na, wb, nb);
}

int bignum_compare_u32(const bignum& n, uint32_t value) {
  word wn[max_words];
  size_t nn = load_record(n, wn);
  word wv = value;
  // Zero is passed with length 0, matching the trimmed length load_record returns for a zero
  // record.
  return compare(wn, nn, &wv, value != 0 ? 1 : 0);
}

int bignum_add(const bignum& a, const bignum& b, bignum& out) {
  // The extra digit takes the carry out of a full-length sum; store_record then decides whether
  // the result fits.
  word wa[max_words + 1], wb[max_words];
  size_t na = load_record(a, wa), nb = load_record(b, wb);
  size_t n = add(wa, na, wb, nb, wa);
  return store_record(wa, n, out, bignum_capacity);
}

int bignum_add(const bignum_double& a, const bignum_double& b, bignum_double& out,
               uint32_t capacity) {
  if (capacity != bignum_capacity && capacity != bignum_double_capacity)
    program_error("bignum_add: bad capacity");
  // Checks against the chosen capacity, which may be half of what the record can hold; load_record
  // alone would accept the longer operand.
  if (a.count > capacity || b.count > capacity) program_error("bignum_add: operand too long");
  word wa[max_double_words + 1], wb[max_double_words];
  size_t na = load_record(a, wa), nb = load_record(b, wb);
  size_t n = add(wa, na, wb, nb, wa);
  return store_record(wa, n, out, capacity);
}

int bignum_sub(const bignum& a, const bignum& b, bignum& out) {
  word wa[max_words], wb[max_words];
  size_t na = load_record(a, wa), nb = load_record(b, wb);
  // The digits are unsigned, so a negative difference has to be caught before subtracting.
  if (compare(wa, na, wb, nb) < 0) return -1;
  size_t n = sub(wa, na, wb, nb, wa);
  return store_record(wa, n, out, bignum_capacity);
}

// The full product of two records into digits (room 2 x max_words).
static size_t multiply_records(const bignum& a, const bignum& b, word* product) {
  word wa[max_words], wb[max_words];
  word scratch[mul_scratch_words];
  size_t na = load_record(a, wa), nb = load_record(b, wb);
  return mul(wa, na, wb, nb, product, scratch, mul_scratch_words);
}

int bignum_mul(const bignum& a, const bignum& b, bignum& out) {
  word product[max_double_words];
  size_t n = multiply_records(a, b, product);
  return store_record(product, n, out, bignum_capacity);
}

void bignum_mul(const bignum& a, const bignum& b, bignum_double& out) {
  word product[max_double_words];
  size_t n = multiply_records(a, b, product);
  // The result needs no check: factors of at most 1024 bytes each give a product of at most 2048.
  store_record(product, n, out, bignum_double_capacity);
}

int bignum_divmod(const bignum_double& dividend, const bignum& divisor, bignum_double* quotient,
                  bignum* remainder) {
  word wu[max_double_words], wv[max_words];
  size_t nu = load_record(dividend, wu), nv = load_record(divisor, wv);
  // Has to come before prepare_divisor, and before either output is written.
  if (nv == 0) return -1;
  divisor_form d;
  prepare_divisor(wv, nv, d);
  word q[max_double_words], r[max_words];
  size_t nq = 0;
  // Quotient and remainder go to local arrays first, so an output may be null or share a record
  // with an operand.
  size_t nr = divide(wu, nu, d, q, &nq, r);
  if (quotient) store_record(q, nq, *quotient, bignum_double_capacity);
  if (remainder) store_record(r, nr, *remainder, bignum_capacity);
  return 0;
}

int bignum_mod(const bignum& a, const bignum& m, bignum& out) {
  word wa[max_words], wm[max_words];
  size_t na = load_record(a, wa), nm = load_record(m, wm);
  if (nm == 0) return -1;
  divisor_form d;
  prepare_divisor(wm, nm, d);
  word r[max_words];
  size_t nr = divide(wa, na, d, nullptr, nullptr, r);
  // The remainder is below m, which itself fits a record, so this store succeeds.
  return store_record(r, nr, out, bignum_capacity);
}

}  // namespace tavrin
