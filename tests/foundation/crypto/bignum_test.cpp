/*
 * Checks big-number arithmetic by doing each calculation a second time in GMP and comparing the
 * values, after fixed cases for limits and refusals. Operands are made as records and mirrored
 * into GMP integers, and the comparison helper also rejects a result with a zero top byte.
 * Operations that can fail return 0 on success and -1 when the result does not fit or does not
 * exist; hex parsing adds -2 for a bad character. The GMP variables are reused between steps, so
 * they must be reloaded whenever the operands change.
 */
#include "foundation/crypto/bignum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/foundation/crypto/bignum_gmp.h"

namespace tavrin {
namespace {

using testing::from_mpz;
using testing::interesting_length;
using testing::mpz;
using testing::random_number;
using testing::same_value;
using testing::to_mpz;

bignum make(uint32_t value) {
  bignum n;
  bignum_from_u32(value, n);
  return n;
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one.
bignum from_hex(const std::string& text) {
  bignum n;
  EXPECT_EQ(bignum_from_hex(text.data(), text.size(), n), 0) << text;
  return n;
}

// Gives 256^length - 1; at length 1024 that is the largest value a `bignum` holds.
bignum all_ones(uint32_t length) {
  std::vector<uint8_t> bytes(length, 0xFF);
  bignum n;
  bignum_set_bytes(length, bytes.data(), n);
  return n;
}

TEST(bignum, u32_and_byte_conversions) {
  struct {
    // The count is the fewest bytes that hold the value: 0 takes none, 255 takes one, and 256
    // takes two (00 01).
    uint32_t value, count;
  } cases[] = {{0, 0}, {1, 1}, {255, 1}, {256, 2}, {0xFFFF, 2}, {0x10000, 3}, {0xFFFFFFFF, 4}};
  for (auto c : cases) {
    bignum n = make(c.value);
    EXPECT_EQ(n.count, c.count) << c.value;
    EXPECT_EQ(bignum_to_u32(n), c.value);
    EXPECT_TRUE(bignum_is_normalised(n));
  }
  // A record read as it is stored: a count and its bytes, low byte first.
  bignum stored{};
  // The fields are set by hand, which pins the stored layout itself: 0x34 + 0x12 * 256 = 0x1234.
  stored.count = 2;
  stored.bytes[0] = 0x34;
  stored.bytes[1] = 0x12;
  EXPECT_EQ(bignum_to_u32(stored), 0x1234u);
  // The two bytes are still in place, so this shows that bytes at or above the count are ignored.
  stored.count = 0;
  EXPECT_EQ(bignum_to_u32(stored), 0u);

  uint8_t bytes[256] = {};
  for (int i = 0; i < 200; ++i) bytes[i] = uint8_t(i + 1);
  bignum n;
  bignum_set_bytes(256, bytes, n);
  EXPECT_EQ(n.count, 200u);  // high zero bytes dropped

  uint8_t wide[256];
  std::memset(wide, 0xAA, sizeof wide);
  bignum_to_bytes(n, 256, wide);
  EXPECT_EQ(std::memcmp(wide, bytes, 256), 0);  // 56 zero bytes above
  uint8_t narrow[101];
  narrow[100] = 0xAA;
  bignum_to_bytes(n, 100, narrow);
  EXPECT_EQ(std::memcmp(narrow, bytes, 100), 0);
  EXPECT_EQ(narrow[100], 0xAA);  // cut to the width, nothing written beyond

  bignum zero = make(0);
  // Zero has no stored bytes to copy, so all 256 bytes of the output must come from the zero fill.
  std::memset(wide, 0xAA, sizeof wide);
  bignum_to_bytes(zero, 256, wide);
  for (uint8_t b : wide) ASSERT_EQ(b, 0);

  bignum_double d;
  std::vector<uint8_t> big(2048, 0);
  // The highest nonzero byte is at index 1500, so the count is 1501, more than a single-width
  // record could hold.
  big[1500] = 7;
  bignum_set_bytes(2048, big.data(), d);
  EXPECT_EQ(d.count, 1501u);
}

TEST(bignum, bit_length_and_compare) {
  struct {
    const char* hex;
    uint32_t bits;
  } cases[] = {{"", 0}, {"1", 1}, {"80", 8}, {"FF", 8}, {"100", 9}, {"7FFFFFFFFFFFFFFF", 63},
               {"8000000000000000", 64}, {"10000000000000000", 65}};
  for (auto c : cases) EXPECT_EQ(bignum_bit_length(from_hex(c.hex)), c.bits) << c.hex;
  EXPECT_EQ(bignum_bit_length(all_ones(1024)), 8192u);

  EXPECT_EQ(bignum_compare_u32(make(0), 0), 0);
  EXPECT_EQ(bignum_compare_u32(make(5), 6), -1);
  EXPECT_EQ(bignum_compare_u32(make(0xFFFFFFFF), 0xFFFFFFFE), 1);
  // The low four bytes of this value are all zero, so a comparison that looked at them alone would
  // call it smaller.
  EXPECT_EQ(bignum_compare_u32(from_hex("100000000"), 0xFFFFFFFF), 1);  // 5 bytes

  std::mt19937_64 random(11);
  for (int i = 0; i < 400; ++i) {
    bignum a, b;
    random_number(random, interesting_length(random, 1024), a);
    // Random pairs are seldom equal, so every fourth pair is made equal on purpose; the source is
    // the first argument.
    if (i % 4 == 0) bignum_copy(a, b);
    else random_number(random, interesting_length(random, 1024), b);
    mpz ga, gb;
    to_mpz(a, ga);
    to_mpz(b, gb);
    int expected = mpz_cmp(ga, gb);
    // GMP promises only the sign of its result, so it is reduced to -1, 0 or 1 before the exact
    // comparison.
    expected = expected < 0 ? -1 : expected > 0 ? 1 : 0;
    ASSERT_EQ(bignum_compare(a, b), expected);
    // GMP reports a size of 1 for zero, while the bit length here is 0.
    ASSERT_EQ(bignum_bit_length(a), mpz_sgn(ga.z) == 0 ? 0u : uint32_t(mpz_sizeinbase(ga, 2)));
  }
}

// After a bad character the digits read before it stay in the result, so "12G" returns -2 and
// leaves 0x12. Spaces may surround the number but not split it.
TEST(bignum, from_hex) {
  struct {
    std::string text;
    int rc;
    const char* value;  // GMP hex of the resulting value
  } cases[] = {
      {" 0F ", 0, "f"},
      {"12G", -2, "12"},
      {"", 0, "0"},
      {"   ", 0, "0"},
      {"00000000000000000000000000000000000000001", 0, "1"},
      {"aBcDeF0123456789", 0, "abcdef0123456789"},
      {std::string("7F\0ZZ", 5), 0, "7f"},     // a zero byte ends the text
      {"1 2", -2, "1"},                         // digits after a space
      {"-5", -2, "0"},
      {std::string(2048, 'F'), 0, nullptr},     // exactly 1024 bytes
  };
  for (auto& c : cases) {
    bignum n;
    ASSERT_EQ(bignum_from_hex(c.text.data(), c.text.size(), n), c.rc) << c.text;
    mpz expected;
    // A null value in the table means that the text is itself plain hex which GMP can read.
    mpz_set_str(expected, c.value ? c.value : c.text.c_str(), 16);
    EXPECT_TRUE(same_value(n, expected)) << c.text;
  }
  // Only the given length is read.
  bignum n;
  ASSERT_EQ(bignum_from_hex("12345", 3, n), 0);
  EXPECT_EQ(bignum_to_u32(n), 0x123u);

  // This is 1 followed by 2048 zeros, or 256^1024, which needs 1025 bytes: the smallest value that
  // does not fit.
  std::string too_long = "1" + std::string(2048, '0');
  EXPECT_EQ(bignum_from_hex(too_long.data(), too_long.size(), n), -1);
  // 3002 digits are accepted because the limit applies to the value, not to the length of the
  // text.
  std::string leading_zeros = std::string(3000, '0') + "FF";
  ASSERT_EQ(bignum_from_hex(leading_zeros.data(), leading_zeros.size(), n), 0);
  EXPECT_EQ(bignum_to_u32(n), 0xFFu);

  std::mt19937_64 random(5);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    // Between 1 and 2048 digits, so the value fits in 1024 bytes whatever the digits are.
    size_t digits = 1 + random() % 2048;
    for (size_t j = 0; j < digits; ++j) text += "0123456789abcdefABCDEF"[random() % 22];
    ASSERT_EQ(bignum_from_hex(text.data(), text.size(), n), 0);
    mpz expected;
    mpz_set_str(expected, text.c_str(), 16);
    ASSERT_TRUE(same_value(n, expected)) << text;
  }
}

TEST(bignum, add_and_sub_match_gmp) {
  bignum one = make(1), out;
  bignum max = all_ones(1024);
  EXPECT_EQ(bignum_add(max, one, out), -1);  // carry beyond 1024 bytes
  bignum_double wide_max, wide_sum;
  std::vector<uint8_t> ones(1024, 0xFF);
  bignum_set_bytes(1024, ones.data(), wide_max);
  // The output record has room for the sum, but the capacity passed in decides: twice the largest
  // 1024-byte value needs 1025 bytes, so it is refused here and accepted on the next line.
  EXPECT_EQ(bignum_add(wide_max, wide_max, wide_sum, bignum_capacity), -1);
  ASSERT_EQ(bignum_add(wide_max, wide_max, wide_sum, bignum_double_capacity), 0);
  EXPECT_EQ(wide_sum.count, 1025u);
  // Records hold no sign, so a difference below zero is an error.
  EXPECT_EQ(bignum_sub(one, max, out), -1);
  ASSERT_EQ(bignum_sub(max, max, out), 0);
  EXPECT_EQ(out.count, 0u);

  std::mt19937_64 random(1);
  for (int i = 0; i < 3000; ++i) {
    bignum a, b, sum, difference;
    random_number(random, interesting_length(random, 1024), a);
    random_number(random, interesting_length(random, 1024), b);
    mpz ga, gb, expected;
    to_mpz(a, ga);
    to_mpz(b, gb);
    mpz_add(expected, ga, gb);
    if (mpz_sizeinbase(expected, 256) > 1024 && mpz_sgn(expected.z) != 0) {
      ASSERT_EQ(bignum_add(a, b, sum), -1);
    } else {
      ASSERT_EQ(bignum_add(a, b, sum), 0);
      ASSERT_TRUE(same_value(sum, expected));
    }
    mpz_sub(expected, ga, gb);
    if (mpz_sgn(expected.z) < 0) {
      ASSERT_EQ(bignum_sub(a, b, difference), -1);
    } else {
      ASSERT_EQ(bignum_sub(a, b, difference), 0);
      ASSERT_TRUE(same_value(difference, expected));
    }
    bignum_double wa, wb, wide;
    // Doubling the length gives operands of up to 2048 bytes, so a sum can also exceed the double
    // capacity.
    random_number(random, interesting_length(random, 1024) * 2, wa);
    random_number(random, interesting_length(random, 1024) * 2, wb);
    to_mpz(wa, ga);
    to_mpz(wb, gb);
    mpz_add(expected, ga, gb);
    int rc = bignum_add(wa, wb, wide, bignum_double_capacity);
    if (mpz_sizeinbase(expected, 256) > 2048) {
      ASSERT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_TRUE(same_value(wide, expected));
    }
  }
}

TEST(bignum, multiplication_matches_gmp) {
  bignum a, b, out;
  bignum_double full;
  std::mt19937_64 random(2);
  random_number(random, 600, a);
  random_number(random, 600, b);
  // Two 600-byte factors are each at least 256^599, so the product is at least 256^1198 and cannot
  // fit in 1024 bytes.
  EXPECT_EQ(bignum_mul(a, b, out), -1);  // 1199 or 1200 bytes
  bignum_mul(a, b, full);
  mpz ga, gb, expected;
  to_mpz(a, ga);
  to_mpz(b, gb);
  mpz_mul(expected, ga, gb);
  EXPECT_TRUE(same_value(full, expected));

  bignum zero = make(0);
  ASSERT_EQ(bignum_mul(zero, a, out), 0);
  EXPECT_EQ(out.count, 0u);
  bignum_mul(a, zero, full);
  EXPECT_EQ(full.count, 0u);

  bignum max = all_ones(1024);
  // The largest product there is fills all 2048 bytes, so the double-width form has room for any
  // pair of operands.
  bignum_mul(max, max, full);
  to_mpz(max, ga);
  mpz_mul(expected, ga, ga);
  EXPECT_TRUE(same_value(full, expected));

  for (int i = 0; i < 1500; ++i) {
    random_number(random, interesting_length(random, 1024), a);
    random_number(random, interesting_length(random, 1024), b);
    to_mpz(a, ga);
    to_mpz(b, gb);
    mpz_mul(expected, ga, gb);
    bignum_mul(a, b, full);
    ASSERT_TRUE(same_value(full, expected)) << a.count << " x " << b.count;
    // The full product has just been checked against GMP, so its count can decide whether the
    // narrow form must fail.
    if (full.count > 1024) {
      ASSERT_EQ(bignum_mul(a, b, out), -1);
    } else {
      ASSERT_EQ(bignum_mul(a, b, out), 0);
      ASSERT_TRUE(same_value(out, expected));
    }
  }
}

TEST(bignum, division_matches_gmp) {
  bignum_double dividend, quotient;
  bignum divisor, remainder;
  bignum_set_bytes(1, "\x07", dividend);
  bignum zero = make(0);
  EXPECT_EQ(bignum_divmod(dividend, zero, &quotient, &remainder), -1);
  bignum_set_bytes(0, "", dividend);
  ASSERT_EQ(bignum_divmod(dividend, make(3), &quotient, &remainder), 0);
  EXPECT_EQ(quotient.count, 0u);
  EXPECT_EQ(remainder.count, 0u);

  std::mt19937_64 random(3);
  mpz gu, gv, q, r;
  for (int i = 0; i < 3000; ++i) {
    // The factor of 1 or 2 takes the dividend up to 2048 bytes, twice the longest divisor.
    random_number(random, interesting_length(random, 1024) * (1 + random() % 2), dividend);
    switch (i % 4) {
      case 0:  // one-byte divisor
        bignum_from_u32(uint32_t(1 + random() % 255), divisor);
        break;
      case 1: {  // top byte 1: the digit estimate is at its weakest
        // The added 1 keeps the length between 1 and 1024, so there is a top byte to overwrite;
        // setting it to 1 keeps the record in normal form.
        random_number(random, 1 + interesting_length(random, 1023), divisor);
        divisor.bytes[divisor.count - 1] = 1;
        break;
      }
      default:
        random_number(random, interesting_length(random, 1024), divisor);
        // A drawn length of 0 would make the divisor zero, on which GMP itself stops the program.
        if (divisor.count == 0) bignum_from_u32(1, divisor);
    }
    to_mpz(dividend, gu);
    to_mpz(divisor, gv);
    mpz_tdiv_qr(q, r, gu, gv);
    ASSERT_EQ(bignum_divmod(dividend, divisor, &quotient, &remainder), 0);
    ASSERT_TRUE(same_value(quotient, q)) << dividend.count << " / " << divisor.count;
    ASSERT_TRUE(same_value(remainder, r));
    bignum only_remainder;
    // The quotient may be null, and the remainder must come out the same without it.
    ASSERT_EQ(bignum_divmod(dividend, divisor, nullptr, &only_remainder), 0);
    ASSERT_TRUE(same_value(only_remainder, r));
  }
}

TEST(bignum, modular_operations_match_gmp) {
  bignum base = make(5), exponent = make(0), modulus = make(1), out;
  ASSERT_EQ(bignum_modexp(base, exponent, modulus, out), 0);
  EXPECT_EQ(bignum_compare_u32(out, 1), 0);  // exponent 0 gives 1, even mod 1
  EXPECT_EQ(bignum_modexp(base, make(3), make(0), out), -1);
  EXPECT_EQ(bignum_mod(base, make(0), out), -1);
  EXPECT_EQ(bignum_mulmod(base, base, make(0), out), -1);
  // 1000 = 142 * 7 + 6, so the result must be 6 even though the exponent of 1 calls for no
  // multiplication.
  ASSERT_EQ(bignum_modexp(make(1000), make(1), make(7), out), 0);  // base above the modulus
  EXPECT_EQ(bignum_compare_u32(out, 1000 % 7), 0);

  std::mt19937_64 random(4);
  mpz ga, gb, gm, expected;
  for (int i = 0; i < 400; ++i) {
    bignum a, b, m;
    // Of the 400 rounds, 8 use sizes up to 1024 bytes, 72 up to 256 and the other 320 up to 64.
    uint32_t size = i % 50 == 0 ? 1024 : i % 5 == 0 ? 256 : 64;
    random_number(random, interesting_length(random, size), a);
    random_number(random, interesting_length(random, size), b);
    random_number(random, interesting_length(random, size), m);
    if (m.count == 0) bignum_from_u32(uint32_t(1 + random() % 1000), m);
    to_mpz(a, ga);
    to_mpz(b, gb);
    to_mpz(m, gm);
    ASSERT_EQ(bignum_mod(a, m, out), 0);
    mpz_mod(expected, ga, gm);
    ASSERT_TRUE(same_value(out, expected));
    ASSERT_EQ(bignum_mulmod(a, b, m, out), 0);
    mpz_mul(expected, ga, gb);
    mpz_mod(expected, expected, gm);
    ASSERT_TRUE(same_value(out, expected));
    // Leaves out the power for the 256-byte rounds from 40 on; those check only the remainder and
    // the modular product.
    if (i % 50 == 0 || i % 5 != 0 || i < 40) {
      ASSERT_EQ(bignum_modexp(a, b, m, out), 0);
      mpz_powm(expected, ga, gb, gm);
      // GMP gives 0 for a zero exponent modulo 1, where `bignum_modexp` gives 1. For any larger
      // modulus this line changes nothing.
      if (mpz_sgn(gb.z) == 0) mpz_set_ui(expected, 1);
      ASSERT_TRUE(same_value(out, expected)) << a.count << " ^ " << b.count << " mod " << m.count;
    }
  }
}

TEST(bignum, gcd_and_inverse_match_gmp) {
  bignum out;
  EXPECT_EQ(bignum_modinv(make(0), make(7), out), -1);
  EXPECT_EQ(bignum_modinv(make(7), make(7), out), -1);
  // The value must lie below the modulus: 9 is refused although 9 mod 7 = 2 has the inverse 4.
  EXPECT_EQ(bignum_modinv(make(9), make(7), out), -1);
  EXPECT_EQ(bignum_modinv(make(6), make(15), out), -1);  // shares the factor 3
  EXPECT_EQ(bignum_modinv(make(3), make(0), out), -1);
  ASSERT_EQ(bignum_modinv(make(1), make(2), out), 0);
  EXPECT_EQ(bignum_compare_u32(out, 1), 0);

  std::mt19937_64 random(6);
  mpz ga, gm, expected;
  int inverses = 0;
  for (int i = 0; i < 1500; ++i) {
    bignum a, m;
    // The added 1 keeps both operands above zero, since `bignum_gcd` ends the process on a zero
    // operand.
    random_number(random, 1 + interesting_length(random, 255), a);
    random_number(random, 1 + interesting_length(random, 255), m);
    to_mpz(a, ga);
    to_mpz(m, gm);
    bignum_gcd(a, m, out);
    mpz_gcd(expected, ga, gm);
    ASSERT_TRUE(same_value(out, expected));

    // The inverse needs the smaller number first, so the pair is put in order and the GMP copies
    // are loaded again to match.
    if (bignum_compare(a, m) > 0) std::swap(a, m);
    to_mpz(a, ga);
    to_mpz(m, gm);
    int rc = bignum_modinv(a, m, out);
    // Equality is tested first because equal operands are refused whatever GMP says, including 1
    // modulo 1.
    if (bignum_compare(a, m) == 0 || mpz_invert(expected, ga, gm) == 0) {
      ASSERT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_TRUE(same_value(out, expected));
      ++inverses;
    }
  }
  // Guards against a run in which nearly all pairs share a factor and the success branch is hardly
  // tested.
  EXPECT_GT(inverses, 300);
}

// The lengths of 200, 150 and 100 bytes keep a above b, so the subtraction succeeds, and the
// square of a takes at most 400 bytes. `x` is reloaded before each call because the call before
// overwrote it, while the GMP copies keep the original values.
TEST(bignum, output_may_be_an_operand) {
  std::mt19937_64 random(7);
  bignum a, b, m;
  random_number(random, 200, a);
  random_number(random, 150, b);
  random_number(random, 100, m);
  mpz ga, gb, gm, expected;
  to_mpz(a, ga);
  to_mpz(b, gb);
  to_mpz(m, gm);

  bignum x = a;
  ASSERT_EQ(bignum_add(x, b, x), 0);
  mpz_add(expected, ga, gb);
  EXPECT_TRUE(same_value(x, expected));
  x = a;
  ASSERT_EQ(bignum_sub(x, b, x), 0);
  mpz_sub(expected, ga, gb);
  EXPECT_TRUE(same_value(x, expected));
  x = a;
  // Here both operands and the output are one record, so no input may be read after its place has
  // been written.
  ASSERT_EQ(bignum_mul(x, x, x), 0);
  mpz_mul(expected, ga, ga);
  EXPECT_TRUE(same_value(x, expected));
  x = a;
  ASSERT_EQ(bignum_mulmod(x, b, m, x), 0);
  mpz_mul(expected, ga, gb);
  mpz_mod(expected, expected, gm);
  EXPECT_TRUE(same_value(x, expected));
  x = a;
  ASSERT_EQ(bignum_modexp(x, b, m, x), 0);
  mpz_powm(expected, ga, gb, gm);
  EXPECT_TRUE(same_value(x, expected));
  // This time the shared record is the second operand, so it starts from m.
  x = m;
  bignum_gcd(a, x, x);
  mpz_gcd(expected, ga, gm);
  EXPECT_TRUE(same_value(x, expected));
}

TEST(bignum_death, broken_preconditions_end_the_process) {
  // This style runs the test program afresh for each death check instead of only forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bignum n = make(1), zero = make(0), out;
  bignum too_long = n;
  too_long.count = bignum_capacity + 1;
  // The array really has one byte more than the capacity, so it is the length check that must end
  // the process and not a read past the end.
  uint8_t bytes[bignum_capacity + 1] = {};
  EXPECT_DEATH(bignum_compare(too_long, n), "capacity");
  EXPECT_DEATH(bignum_set_bytes(bignum_capacity + 1, bytes, out), "too many");
  EXPECT_DEATH(bignum_to_u32(from_hex("0102030405")), "4 bytes");
  EXPECT_DEATH(bignum_gcd(zero, n, out), "zero");
}

}  // namespace
}  // namespace tavrin
