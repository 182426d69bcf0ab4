// webcam/dct_lanes.cpp: the DCTs on 8 lanes of 32 bits, one lane per row
// (or column) of a block. The passes are dct.cpp's own (dct_butterflies.h)
// over vectors, so they give the same integers as long as no lane leaves the
// 32-bit range. Compiled for 256-bit vectors and used only where the
// processor has them.
#include "webcam/dct_lanes.h"

#include <cstring>

#include "webcam/dct.h"
#include "webcam/dct_butterflies.h"
#include "webcam/dct_factors.h"
#include "webcam/quantize_lanes.h"

namespace tavrin {

#if defined(__x86_64__)

namespace {

using namespace dct_factors;
using dct_butterflies::forward_pass;
using dct_butterflies::inverse_pass;

typedef int32_t lanes8 __attribute__((vector_size(32)));
typedef int16_t shorts8 __attribute__((vector_size(16)));

[[gnu::target("avx2"), gnu::always_inline]] inline void load_rows(const webcam_block& block,
                                                                 lanes8 (&rows)[8]) {
  for (uint32_t k = 0; k < 8; ++k) {
    shorts8 row;
    std::memcpy(&row, block.data() + 8 * k, sizeof row);
    rows[k] = __builtin_convertvector(row, lanes8);
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline void store_rows(const lanes8 (&rows)[8],
                                                                  webcam_block& block) {
  for (uint32_t k = 0; k < 8; ++k) {
    shorts8 row = __builtin_convertvector(rows[k], shorts8);
    std::memcpy(block.data() + 8 * k, &row, sizeof row);
  }
}

// Swaps rows and columns of the 8 x 8 values held in `v`.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose(lanes8 (&v)[8]) {
  lanes8 a[8], b[8];
  for (uint32_t k = 0; k < 8; k += 2) {
    a[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    a[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (uint32_t k = 0; k < 8; k += 4)
    for (uint32_t j = 0; j < 2; ++j) {
      b[k + j] = __builtin_shufflevector(a[k + j], a[k + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[k + j + 2] = __builtin_shufflevector(a[k + j], a[k + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  // b[0..3] hold rows 0-3 of columns (0, 4), (1, 5), (2, 6), (3, 7); b[4..7] rows 4-7.
  for (uint32_t k = 0; k < 4; ++k) {
    v[k] = __builtin_shufflevector(b[k], b[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[k + 4] = __builtin_shufflevector(b[k], b[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// True when every value lies in -32768..32767. In inverse_pass the largest
// sum of the absolute weights of the inputs in any term is 61214, so over
// such inputs no term exceeds 61214 x 32768 + 2^16 in magnitude, inside 32
// bits. The column pass over 16-bit coefficients is always such a case.
//
// A value lies in that range when v + 32768 has no bit above bit 15, and all
// do when the bitwise or of those sums has none.
[[gnu::target("avx2"), gnu::always_inline]] inline bool fit_16_bits(const lanes8 (&v)[8]) {
  typedef uint32_t unsigned8 __attribute__((vector_size(32)));
  unsigned8 bits = {};
  for (uint32_t k = 0; k < 8; ++k) bits |= (unsigned8)v[k] + 32768u;
  bits >>= 16;
  uint32_t any = 0;
  for (uint32_t k = 0; k < 8; ++k) any |= bits[k];
  return any == 0;
}

}  // namespace

bool dct_lanes_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

namespace {

typedef int16_t shorts16 __attribute__((vector_size(32)));

// x f + y g in each lane, for x and y of 16 signed bits: one multiply-add
// of 16-bit pairs, x and y interleaved.
[[gnu::target("avx2"), gnu::always_inline]] inline void paired_products(const shorts8& x,
                                                                       const shorts8& y, int32_t f,
                                                                       int32_t g, lanes8& out) {
  const shorts16 factors = {int16_t(f), int16_t(g), int16_t(f), int16_t(g), int16_t(f), int16_t(g),
                            int16_t(f), int16_t(g), int16_t(f), int16_t(g), int16_t(f), int16_t(g),
                            int16_t(f), int16_t(g), int16_t(f), int16_t(g)};
  shorts16 pairs = __builtin_shufflevector(x, y, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  out = __builtin_ia32_pmaddwd256(pairs, factors);
}

// The products of two blocks side by side (see fdct_quantize_block_pair_lanes):
// `low` holds lanes 0-3 of the first block, then lanes 0-3 of the second;
// `high` lanes 4-7 of each. That is the order in which one pack per half
// gives back each block's 8 lanes in its own half.
struct lanes8_halves {
  lanes8 low, high;
};

// paired_products for x and y holding two blocks, one per 128-bit half: the
// interleaves stay within each half.
[[gnu::target("avx2"), gnu::always_inline]] inline void paired_products(const shorts16& x,
                                                                       const shorts16& y, int32_t f,
                                                                       int32_t g,
                                                                       lanes8_halves& out) {
  const shorts16 factors = {int16_t(f), int16_t(g), int16_t(f), int16_t(g), int16_t(f), int16_t(g),
                            int16_t(f), int16_t(g), int16_t(f), int16_t(g), int16_t(f), int16_t(g),
                            int16_t(f), int16_t(g), int16_t(f), int16_t(g)};
  shorts16 low = __builtin_shufflevector(x, y, 0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9, 25, 10, 26,
                                         11, 27);
  shorts16 high = __builtin_shufflevector(x, y, 4, 20, 5, 21, 6, 22, 7, 23, 12, 28, 13, 29, 14, 30,
                                          15, 31);
  out.low = __builtin_ia32_pmaddwd256(low, factors);
  out.high = __builtin_ia32_pmaddwd256(high, factors);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void add_products(const lanes8& a,
                                                                    const lanes8& b, lanes8& sum) {
  sum = a + b;
}

[[gnu::target("avx2"), gnu::always_inline]] inline void add_products(const lanes8_halves& a,
                                                                    const lanes8_halves& b,
                                                                    lanes8_halves& sum) {
  sum.low = a.low + b.low;
  sum.high = a.high + b.high;
}

// The rotations of dct_butterflies.h with their products regrouped per
// input: each output is the same sum of the same integer products, so
// equal, while every input of a rotation fits 16 signed bits (then no
// product or sum nears 2^31). The regrouped factors all fit 16 bits too.
// S is one block's lanes (shorts8, products in lanes8) or two blocks'
// (shorts16, products in lanes8_halves).
template <class S, class W>
[[gnu::target("avx2"), gnu::always_inline]] inline void paired_rotate_even(const S& a, const S& b,
                                                                          W& plus, W& minus) {
  // (a + b) c1 + a c2 and (a + b) c1 - b c3.
  paired_products(a, b, fix_0_541196100 + fix_0_765366865, fix_0_541196100, plus);
  paired_products(a, b, fix_0_541196100, fix_0_541196100 - fix_1_847759065, minus);
}

template <class S, class W>
[[gnu::target("avx2"), gnu::always_inline]] inline void paired_rotate_odd(const S& t0, const S& t1,
                                                                         const S& t2, const S& t3,
                                                                         W (&out)[4]) {
  // With z1 = t0 + t3, z2 = t1 + t2, z3 = t0 + t2, z4 = t1 + t3 and
  // z5 = (z3 + z4) c5 = (t0 + t1 + t2 + t3) c5, as rotate_odd forms them.
  constexpr int32_t c5 = fix_1_175875602, z1 = -fix_0_899976223, z2 = -fix_2_562915447;
  constexpr int32_t z3 = -fix_1_961570560, z4 = -fix_0_390180644;
  W low, high;
  // t0 c0 + z1 + z3 + z5
  paired_products(t0, t1, fix_0_298631336 + z1 + z3 + c5, c5, low);
  paired_products(t2, t3, z3 + c5, z1 + c5, high);
  add_products(low, high, out[0]);
  // t1 c1 + z2 + z4 + z5
  paired_products(t0, t1, c5, fix_2_053119869 + z2 + z4 + c5, low);
  paired_products(t2, t3, z2 + c5, z4 + c5, high);
  add_products(low, high, out[1]);
  // t2 c2 + z2 + z3 + z5
  paired_products(t0, t1, z3 + c5, z2 + c5, low);
  paired_products(t2, t3, fix_3_072711026 + z2 + z3 + c5, c5, high);
  add_products(low, high, out[2]);
  // t3 c3 + z1 + z4 + z5
  paired_products(t0, t1, z1 + c5, z4 + c5, low);
  paired_products(t2, t3, c5, fix_1_501321110 + z1 + z4 + c5, high);
  add_products(low, high, out[3]);
}

// (a + 2^(bits - 1)) >> bits into `to_a`, the same of b into `to_b`, each
// lane narrowed to 16 bits by a saturating pack, which keeps the value
// while it fits (as every output of a pass over samples does). The pack
// interleaves a and b by 4 within each 128-bit half; the 64-bit permute
// restores the order.
[[gnu::target("avx2"), gnu::always_inline]] inline void descale_pair(const lanes8& a,
                                                                    const lanes8& b, int32_t bits,
                                                                    shorts8& to_a, shorts8& to_b) {
  typedef long long quads4 __attribute__((vector_size(32)));
  const int32_t round = int32_t(1) << (bits - 1);
  quads4 packed = quads4(__builtin_ia32_packssdw256((a + round) >> bits, (b + round) >> bits));
  quads4 both = __builtin_shufflevector(packed, packed, 0, 2, 1, 3);
  std::memcpy(&to_a, &both, sizeof to_a);
  std::memcpy(&to_b, reinterpret_cast<const char*>(&both) + sizeof to_a, sizeof to_b);
}

// forward_pass over 16-bit lanes with the paired rotations; every sum of
// forward_sums and every output must fit 16 bits (see holds_samples).
[[gnu::target("avx2"), gnu::always_inline]] inline void short_forward_pass(shorts8* d,
                                                                          int32_t dc_shift,
                                                                          int32_t ac_descale) {
  shorts8 tmp13, tmp12, tmp4, tmp5, tmp6, tmp7;
  dct_butterflies::forward_sums(d, 1, dc_shift, tmp13, tmp12, tmp4, tmp5, tmp6, tmp7);
  lanes8 even2, even6, odd[4];
  paired_rotate_even(tmp13, tmp12, even2, even6);
  paired_rotate_odd(tmp4, tmp5, tmp6, tmp7, odd);
  descale_pair(even2, even6, ac_descale, d[2], d[6]);
  descale_pair(odd[0], odd[1], ac_descale, d[7], d[5]);
  descale_pair(odd[2], odd[3], ac_descale, d[3], d[1]);
}

static_assert(fix_0_298631336 - fix_0_899976223 - fix_1_961570560 + fix_1_175875602 >= -32768 &&
              fix_1_501321110 - fix_0_899976223 - fix_0_390180644 + fix_1_175875602 <= 32767 &&
              fix_0_541196100 + fix_0_765366865 <= 32767 &&
              fix_0_541196100 - fix_1_847759065 >= -32768);

// Swaps rows and columns of the 8 x 8 16-bit values held in `v`: pairs of
// rows interleaved by 16, then 32, then 64 bits.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose_shorts(shorts8 (&v)[8]) {
  shorts8 a[8], b[8];
  for (uint32_t k = 0; k < 8; k += 2) {
    a[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 1, 9, 2, 10, 3, 11);
    a[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 4, 12, 5, 13, 6, 14, 7, 15);
  }
  // a[2j], a[2j + 1]: columns 0-3 and 4-7 of rows 2j and 2j + 1, paired.
  for (uint32_t k = 0; k < 8; k += 4)
    for (uint32_t j = 0; j < 2; ++j) {
      b[k + 2 * j] = __builtin_shufflevector(a[k + j], a[k + j + 2], 0, 1, 8, 9, 2, 3, 10, 11);
      b[k + 2 * j + 1] = __builtin_shufflevector(a[k + j], a[k + j + 2], 4, 5, 12, 13, 6, 7, 14, 15);
    }
  // b[k + m] (k = 0 or 4): columns 2m and 2m + 1 of rows k..k + 3.
  for (uint32_t m = 0; m < 4; ++m) {
    v[2 * m] = __builtin_shufflevector(b[m], b[m + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[2 * m + 1] = __builtin_shufflevector(b[m], b[m + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// True when every value of the block lies in -128..127 (level-shifted
// samples). Then the inputs of every rotation fit 16 bits in both passes:
// the row pass gives at most 4096 in magnitude (8 x 128 x 4 for the DC
// term, at most (512 x 10703 + 512 x 4433) / 2^11 or 256 x 29693 / 2^11 for
// the others), so the column pass rotates sums of at most 4 such values.
// Every sum of the column pass fits 16 bits too: the DC terms of the rows
// lie in -4096..4064 (sums of 8 samples, times 4), so those of a column add
// up to -32768..32512 and differ by at most 32640; the other columns add up
// 8 terms of at most 3784. Every output fits 16 bits (at most 8192).
[[gnu::target("avx2"), gnu::always_inline]] inline bool holds_samples(const webcam_block& block) {
  typedef uint16_t ushorts16 __attribute__((vector_size(32)));
  ushorts16 any = {};
  for (uint32_t k = 0; k < 4; ++k) {
    ushorts16 values;
    std::memcpy(&values, block.data() + 16 * k, sizeof values);
    any |= values + 128;  // a sample gives 0..255
  }
  any >>= 8;
  uint64_t halves[4];
  std::memcpy(halves, &any, sizeof halves);
  return (halves[0] | halves[1] | halves[2] | halves[3]) == 0;
}

// The forward transform of the block, row k of the results in v[k].
[[gnu::target("avx2"), gnu::always_inline]] inline void forward_rows(const webcam_block& block,
                                                                    lanes8 (&v)[8]) {
  load_rows(block, v);
  transpose(v);  // v[k]: value k of each row
  forward_pass(v, 1, pass1_bits, const_bits - pass1_bits);
  transpose(v);  // v[k]: row k, each lane a column
  forward_pass(v, 1, -pass1_bits, const_bits + pass1_bits);
}

// The same transform of a block of samples in 16-bit lanes, row k of the
// results (each within 16 bits, as fdct_block keeps them) in v[k].
[[gnu::target("avx2"), gnu::always_inline]] inline void short_forward_rows(
    const webcam_block& block, shorts8 (&v)[8]) {
  std::memcpy(v, block.data(), sizeof v);
  transpose_shorts(v);  // v[k]: value k of each row
  short_forward_pass(v, pass1_bits, const_bits - pass1_bits);
  transpose_shorts(v);  // v[k]: row k, each lane a column
  short_forward_pass(v, -pass1_bits, const_bits + pass1_bits);
}

}  // namespace

[[gnu::target("avx2")]] void fdct_block_lanes(webcam_block& block) {
  lanes8 v[8];
  forward_rows(block, v);
  store_rows(v, block);
}

[[gnu::target("avx2")]] void fdct_quantize_block_lanes(webcam_block& block,
                                                       const webcam_quant_divisors& divisors) {
  lanes8 v[8];
  if (holds_samples(block)) {
    shorts8 rows[8];
    short_forward_rows(block, rows);
    if (divisors.short_form) {
      for (uint32_t k = 0; k < 8; k += 2) {
        quantize_lanes::shorts16 pair = __builtin_shufflevector(
            rows[k], rows[k + 1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        quantize_lanes::quantize_short_row(pair, divisors.short_half + 8 * k,
                                           divisors.multiplier + 8 * k, divisors.scale + 8 * k);
        std::memcpy(block.data() + 8 * k, &pair, sizeof pair);
      }
      return;
    }
    for (uint32_t k = 0; k < 8; ++k) v[k] = __builtin_convertvector(rows[k], lanes8);
  } else {
    forward_rows(block, v);
    for (uint32_t k = 0; k < 8; ++k) v[k] = (v[k] << 16) >> 16;  // the 16 bits that fdct_block keeps
  }
  for (uint32_t k = 0; k < 8; ++k)
    quantize_lanes::quantize_row(v[k], divisors.reciprocal + 8 * k, divisors.half + 8 * k);
  store_rows(v, block);
}

namespace {

// (v + 2^(bits - 1)) >> bits of two blocks' products, each lane narrowed to
// 16 bits by a saturating pack (see descale_pair): the pack of each half
// puts lanes 0-3 and then 4-7 of one block in that half.
[[gnu::target("avx2"), gnu::always_inline]] inline void descale_halves(const lanes8_halves& v,
                                                                      int32_t bits,
                                                                      shorts16& to) {
  const int32_t round = int32_t(1) << (bits - 1);
  to = shorts16(__builtin_ia32_packssdw256((v.low + round) >> bits, (v.high + round) >> bits));
}

// short_forward_pass over two blocks, one per 128-bit half.
[[gnu::target("avx2"), gnu::always_inline]] inline void short_forward_pass_halves(
    shorts16* d, int32_t dc_shift, int32_t ac_descale) {
  shorts16 tmp13, tmp12, tmp4, tmp5, tmp6, tmp7;
  dct_butterflies::forward_sums(d, 1, dc_shift, tmp13, tmp12, tmp4, tmp5, tmp6, tmp7);
  lanes8_halves even2, even6, odd[4];
  paired_rotate_even(tmp13, tmp12, even2, even6);
  paired_rotate_odd(tmp4, tmp5, tmp6, tmp7, odd);
  descale_halves(even2, ac_descale, d[2]);
  descale_halves(even6, ac_descale, d[6]);
  descale_halves(odd[0], ac_descale, d[7]);
  descale_halves(odd[1], ac_descale, d[5]);
  descale_halves(odd[2], ac_descale, d[3]);
  descale_halves(odd[3], ac_descale, d[1]);
}

// transpose_shorts on the two blocks held one per 128-bit half of v[0..7]:
// the same interleaves, each within its half.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose_short_halves(shorts16 (&v)[8]) {
  shorts16 a[8], b[8];
  for (uint32_t k = 0; k < 8; k += 2) {
    a[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9, 25, 10,
                                   26, 11, 27);
    a[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 4, 20, 5, 21, 6, 22, 7, 23, 12, 28, 13, 29,
                                       14, 30, 15, 31);
  }
  for (uint32_t k = 0; k < 8; k += 4)
    for (uint32_t j = 0; j < 2; ++j) {
      b[k + 2 * j] = __builtin_shufflevector(a[k + j], a[k + j + 2], 0, 1, 16, 17, 2, 3, 18, 19, 8,
                                             9, 24, 25, 10, 11, 26, 27);
      b[k + 2 * j + 1] = __builtin_shufflevector(a[k + j], a[k + j + 2], 4, 5, 20, 21, 6, 7, 22,
                                                 23, 12, 13, 28, 29, 14, 15, 30, 31);
    }
  for (uint32_t m = 0; m < 4; ++m) {
    v[2 * m] = __builtin_shufflevector(b[m], b[m + 4], 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11,
                                       24, 25, 26, 27);
    v[2 * m + 1] = __builtin_shufflevector(b[m], b[m + 4], 4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14,
                                           15, 28, 29, 30, 31);
  }
}

// The low half of v to `low`, the high half to `high` (8 values each).
[[gnu::target("avx2"), gnu::always_inline]] inline void store_halves(const shorts16& v,
                                                                    int16_t* low, int16_t* high) {
  typedef long long quads4 __attribute__((vector_size(32)));
  typedef long long quads2 __attribute__((vector_size(16)));
  const quads4 all = quads4(v);
  quads2 first = __builtin_shufflevector(all, all, 0, 1);
  quads2 second = __builtin_ia32_extract128i256(all, 1);
  std::memcpy(low, &first, sizeof first);
  std::memcpy(high, &second, sizeof second);
}

// Row k of `first` into the low half of v[k], of `second` into the high half.
[[gnu::target("avx2"), gnu::always_inline]] inline void load_block_pair(const webcam_block& first,
                                                                        const webcam_block& second,
                                                                        shorts16 (&v)[8]) {
  for (uint32_t k = 0; k < 8; ++k) {
    shorts8 a, b;
    std::memcpy(&a, first.data() + 8 * k, sizeof a);
    std::memcpy(&b, second.data() + 8 * k, sizeof b);
    v[k] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

}  // namespace

// Two blocks of samples go through short_forward_rows and the 16-bit
// quotients side by side, row k of `first` in the low half of v[k] and of
// `second` in the high half; every step acts on each half alone, so each
// half holds what the one-block form computes. Other blocks and tables take
// the one-block form.
[[gnu::target("avx2")]] void fdct_quantize_block_pair_lanes(webcam_block& first,
                                                            webcam_block& second,
                                                            const webcam_quant_divisors& divisors) {
  if (!divisors.short_form || !holds_samples(first) || !holds_samples(second)) {
    fdct_quantize_block_lanes(first, divisors);
    fdct_quantize_block_lanes(second, divisors);
    return;
  }
  shorts16 v[8];
  load_block_pair(first, second, v);
  transpose_short_halves(v);  // v[k]: value k of each row
  short_forward_pass_halves(v, pass1_bits, const_bits - pass1_bits);
  transpose_short_halves(v);  // v[k]: row k, each lane a column
  short_forward_pass_halves(v, -pass1_bits, const_bits + pass1_bits);
  for (uint32_t k = 0; k < 8; ++k) {
    quantize_lanes::quantize_short_row(v[k], divisors.paired_half + 16 * k,
                                       divisors.paired_multiplier + 16 * k,
                                       divisors.paired_scale + 16 * k);
    store_halves(v[k], first.data() + 8 * k, second.data() + 8 * k);
  }
}

namespace {

// True when every coefficient outside the top left 4 x 4 is zero, as in most
// blocks of a smooth picture.
[[gnu::target("avx2"), gnu::always_inline]] inline bool only_low_quarter(const lanes8 (&rows)[8]) {
  const lanes8 left_half = {-1, -1, -1, -1, 0, 0, 0, 0};
  lanes8 outside = (rows[0] | rows[1] | rows[2] | rows[3]) & ~left_half;
  outside |= rows[4] | rows[5] | rows[6] | rows[7];
  int32_t any = 0;
  for (uint32_t k = 0; k < 8; ++k) any |= outside[k];
  return any == 0;
}

// The inverse transform of the loaded rows. With `low_quarter` the inputs
// 4..7 of both passes are known zero (rows 4-7 of the coefficients; then
// columns 4-7, which the column pass leaves zero), and written as such, so
// the compiler drops their products: the same integers come out.
template <bool low_quarter>
[[gnu::target("avx2"), gnu::always_inline]] inline bool inverse_rows(lanes8 (&v)[8],
                                                                     webcam_block& block) {
  if (low_quarter)
    for (uint32_t k = 4; k < 8; ++k) v[k] = lanes8{};
  inverse_pass(v, 1, const_bits - pass1_bits);
  // Coefficients no picture gives can push the column results past 16 bits,
  // where the row pass could overflow.
  if (!fit_16_bits(v)) return false;
  transpose(v);  // v[k]: value k of each row
  if (low_quarter)
    for (uint32_t k = 4; k < 8; ++k) v[k] = lanes8{};
  inverse_pass(v, 1, const_bits + pass1_bits + 3);
  transpose(v);
  for (uint32_t k = 0; k < 8; ++k) {
    lanes8 samples = v[k] + 128;
    samples = samples < 0 ? 0 : samples;
    v[k] = samples > 255 ? 255 : samples;
  }
  store_rows(v, block);
  return true;
}

// True when every coefficient but the DC term is zero.
[[gnu::target("avx2"), gnu::always_inline]] inline bool only_dc(const lanes8 (&rows)[8]) {
  const lanes8 first_lane = {-1, 0, 0, 0, 0, 0, 0, 0};
  lanes8 others = rows[0] & ~first_lane;
  for (uint32_t k = 1; k < 8; ++k) others |= rows[k];
  int32_t any = 0;
  for (uint32_t k = 0; k < 8; ++k) any |= others[k];
  return any == 0;
}

}  // namespace

[[gnu::target("avx2")]] bool idct_block_lanes(webcam_block& block) {
  lanes8 v[8];
  load_rows(block, v);  // v[k]: row k, each lane a column
  if (only_dc(v)) {
    // Every column pass gives DC << 2 (or 0), every row pass then descales
    // DC << 2 << 13 by 18: (DC + 4) >> 3 everywhere.
    block.fill(int16_t(range_limit((int32_t(block[0]) + 4) >> 3)));
    return true;
  }
  if (only_low_quarter(v)) return inverse_rows<true>(v, block);
  return inverse_rows<false>(v, block);
}

namespace {

// inverse_pass over two blocks, one per 128-bit half of each d[k], with
// the regrouped rotations of 16-bit inputs (pmaddwd): the 8 outputs,
// descaled by `bits`, in 32 bits. The same integers as inverse_pass: every
// output is the same sum of the same products, and over 16-bit inputs no
// partial sum leaves 32 bits (at most 2^29 for the DC pair, 15137 x 2^15
// for the even rotation, 29693 x 2^15 for an odd one: below 2^31 in all).
[[gnu::target("avx2"), gnu::always_inline]] inline void inverse_pass_halves(
    const shorts16* d, int32_t bits, lanes8_halves (&out)[8]) {
  lanes8_halves tmp0, tmp1, tmp2, tmp3, odd[4];
  paired_rotate_even(d[2], d[6], tmp3, tmp2);
  paired_products(d[0], d[4], 1 << const_bits, 1 << const_bits, tmp0);
  paired_products(d[0], d[4], 1 << const_bits, -(1 << const_bits), tmp1);
  paired_rotate_odd(d[7], d[5], d[3], d[1], odd);
  const int32_t round = int32_t(1) << (bits - 1);
  const lanes8_halves even[4] = {{tmp0.low + tmp3.low, tmp0.high + tmp3.high},   // tmp10
                                 {tmp1.low + tmp2.low, tmp1.high + tmp2.high},   // tmp11
                                 {tmp1.low - tmp2.low, tmp1.high - tmp2.high},   // tmp12
                                 {tmp0.low - tmp3.low, tmp0.high - tmp3.high}};  // tmp13
  // Output k and 7 - k: even term k plus and minus odd term 3 - k.
  for (uint32_t k = 0; k < 4; ++k) {
    out[k].low = (even[k].low + odd[3 - k].low + round) >> bits;
    out[k].high = (even[k].high + odd[3 - k].high + round) >> bits;
    out[7 - k].low = (even[k].low - odd[3 - k].low + round) >> bits;
    out[7 - k].high = (even[k].high - odd[3 - k].high + round) >> bits;
  }
}

// The outputs of a pass narrowed to 16 bits, each half of to[k] one block's
// 8 lanes; the packs saturate, so the values must fit.
[[gnu::target("avx2"), gnu::always_inline]] inline void narrow_halves(const lanes8_halves (&v)[8],
                                                                     shorts16 (&to)[8]) {
  for (uint32_t k = 0; k < 8; ++k) to[k] = shorts16(__builtin_ia32_packssdw256(v[k].low, v[k].high));
}

// True when every value lies in -32768..32767 (see fit_16_bits).
[[gnu::target("avx2"), gnu::always_inline]] inline bool halves_fit_16_bits(
    const lanes8_halves (&v)[8]) {
  typedef uint32_t unsigned8 __attribute__((vector_size(32)));
  unsigned8 bits = {};
  for (uint32_t k = 0; k < 8; ++k)
    bits |= ((unsigned8)v[k].low + 32768u) | ((unsigned8)v[k].high + 32768u);
  bits >>= 16;
  uint32_t any = 0;
  for (uint32_t k = 0; k < 8; ++k) any |= bits[k];
  return any == 0;
}

}  // namespace

// Both blocks go through the column pass side by side (row k of `first` in
// the low half of v[k], of `second` in the high half), and on through the
// row pass when every column result fits 16 bits, as idct_block_lanes
// requires too; then each half holds what the one-block form gives.
[[gnu::target("avx2")]] bool idct_block_pair_lanes(webcam_block& first, webcam_block& second) {
  shorts16 v[8];
  load_block_pair(first, second, v);
  // Two blocks of the DC term alone take the one-block shortcut.
  const shorts16 not_dc = {0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1};
  shorts16 others = v[0] & not_dc;
  for (uint32_t k = 1; k < 8; ++k) others |= v[k];
  uint64_t quarters[4];
  std::memcpy(quarters, &others, sizeof quarters);
  if ((quarters[0] | quarters[1]) == 0 && (quarters[2] | quarters[3]) == 0) return false;

  lanes8_halves wide[8];
  inverse_pass_halves(v, const_bits - pass1_bits, wide);  // v[k]: row k, each lane a column
  // Coefficients no picture gives can push the column results past 16 bits.
  if (!halves_fit_16_bits(wide)) return false;
  narrow_halves(wide, v);
  transpose_short_halves(v);  // v[k]: value k of each row
  inverse_pass_halves(v, const_bits + pass1_bits + 3, wide);
  narrow_halves(wide, v);  // within -8192..8191 after the descale by 18
  for (uint32_t k = 0; k < 8; ++k) {
    shorts16 samples = v[k] + 128;
    samples = samples < 0 ? 0 : samples;
    v[k] = samples > 255 ? 255 : samples;
  }
  transpose_short_halves(v);
  for (uint32_t k = 0; k < 8; ++k) store_halves(v[k], first.data() + 8 * k, second.data() + 8 * k);
  return true;
}

#else

bool dct_lanes_available() { return false; }
void fdct_block_lanes(webcam_block&) {}
void fdct_quantize_block_lanes(webcam_block&, const webcam_quant_divisors&) {}
void fdct_quantize_block_pair_lanes(webcam_block&, webcam_block&, const webcam_quant_divisors&) {}
bool idct_block_lanes(webcam_block&) { return false; }
bool idct_block_pair_lanes(webcam_block&, webcam_block&) { return false; }

#endif

}  // namespace tavrin
