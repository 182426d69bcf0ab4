// webcam/huff_statistics.cpp: statistics and optimal Huffman tables.
#include "webcam/huff_statistics.h"

#include <cstdlib>
#include <utility>

#include "webcam/huffman_codes.h"
#include "webcam/zigzag_scan.h"

namespace tavrin {

namespace {

// Counts the Huffman symbols and extra value bits of a plane, builds length-limited tables from
// the counts, and prices the coded result. The gathering functions add to one huff_statistics, so
// counts accumulate across blocks and skip runs until the caller starts a fresh one. The counts
// then go through make_dc_huff_table or make_optimal_huff_table, and create_huff_encoding_table
// turns each table into codes indexed by symbol. estimate_plane_bits comes last, since it needs
// the counts, both tables and both code arrays.
constexpr uint64_t never_picked = 2000000000;  // frequencies above this are not merged
constexpr uint32_t no_link = 0xFFFF;

// Widening before the absolute value lets -32768 give 32768, which 16 signed bits cannot hold.
uint32_t magnitude_of(int16_t v) { return uint32_t(std::abs(int32_t(v))); }

// The symbols that can still be merged (frequency 1..2,000,000,000), the
// one to pick first on top: the smallest frequency, the highest-numbered
// symbol among equals. Picking from it gives the symbols that a scan of the
// whole alphabet for that rule would give, without the scan.
class merge_queue {
 public:
  // Zero marks an unused symbol or one already merged into another. Each merge pops two entries
  // and pushes at most one, so the 256 slots suffice for an alphabet of up to 256.
  void push(uint64_t frequency, uint32_t symbol) {
    if (frequency == 0 || frequency > never_picked) return;
    uint32_t at = size_++;
    entries_[at] = {frequency, symbol};
    while (at > 0 && first(entries_[at], entries_[(at - 1) / 2])) {
      std::swap(entries_[at], entries_[(at - 1) / 2]);
      at = (at - 1) / 2;
    }
  }
  // The next symbol; false when none is left.
  bool pop(uint32_t& symbol) {
    if (size_ == 0) return false;
    symbol = entries_[0].symbol;
    // The last entry fills the root and sinks until neither child should precede it. When the
    // queue becomes empty, no child index is below size_ and the loop ends at once.
    entries_[0] = entries_[--size_];
    for (uint32_t at = 0;;) {
      uint32_t best = at, left = 2 * at + 1, right = left + 1;
      if (left < size_ && first(entries_[left], entries_[best])) best = left;
      if (right < size_ && first(entries_[right], entries_[best])) best = right;
      if (best == at) break;
      std::swap(entries_[at], entries_[best]);
      at = best;
    }
    return true;
  }

 private:
  struct entry {
    uint64_t frequency;
    uint32_t symbol;
  };
  // Symbols in the queue are distinct, so no two entries tie and the heap's layout cannot
  // influence the pick order.
  static bool first(const entry& a, const entry& b) {
    return a.frequency < b.frequency || (a.frequency == b.frequency && a.symbol > b.symbol);
  }
  entry entries_[256];
  uint32_t size_ = 0;
};

// A lone symbol would never be merged and would keep code size 0, meaning no code. The lowest
// unused symbols therefore get frequency 1: with all counts zero, symbols 0 and 1 are filled in
// over two passes.
void ensure_two_symbols(uint64_t* freq, uint32_t alphabet_size) {
  for (;;) {
    uint32_t used = 0, first_unused = alphabet_size;
    for (uint32_t i = 0; i < alphabet_size; ++i) {
      if (freq[i] != 0)
        ++used;
      else if (first_unused == alphabet_size)
        first_unused = i;
    }
    if (used >= 2 || first_unused == alphabet_size) return;
    freq[first_unused] = 1;
  }
}

// Code sizes of the Huffman tree: repeatedly merge the two least frequent.
void huffman_code_sizes(uint64_t* freq, uint32_t alphabet_size, uint32_t* code_size) {
  // Links the symbols of one subtree into a chain, headed by the symbol that stands for the
  // subtree in the queue.
  uint32_t others[256];
  for (uint32_t i = 0; i < alphabet_size; ++i) {
    code_size[i] = 0;
    others[i] = no_link;
  }
  merge_queue queue;
  for (uint32_t i = 0; i < alphabet_size; ++i) queue.push(freq[i], i);
  for (;;) {
    uint32_t c1, c2;
    if (!queue.pop(c1) || !queue.pop(c2)) return;
    // c1 now stands for both subtrees. Frequencies 1, 1, 2 for symbols 0, 1, 2 merge 1 with 0,
    // then 2 with 1, giving code sizes 2, 2, 1.
    freq[c1] += freq[c2];
    freq[c2] = 0;
    queue.push(freq[c1], c1);
    ++code_size[c1];
    // Every symbol of the subtree sinks one level. The walk stops at the chain's tail, which is
    // where c2's chain must be attached.
    while (others[c1] != no_link) {
      c1 = others[c1];
      ++code_size[c1];
    }
    others[c1] = c2;
    ++code_size[c2];
    while (others[c2] != no_link) {
      c2 = others[c2];
      ++code_size[c2];
    }
  }
}

// Moves codes longer than 16 bits up the tree until none is left.
void limit_code_lengths(uint32_t* counts, uint32_t longest) {
  for (uint32_t length = longest; length > huff_max_code_length; --length)
    while (counts[length] > 0) {
      // Two codes of this length give way to their common prefix, one bit shorter, and a code of
      // length j splits into two of length j + 1. With length 17 and j 14, the counts change by -2
      // at 17, +1 at 16, +2 at 15 and -1 at 14, so the number of codes and the code space used
      // both stay the same.
      uint32_t j = length - 2;
      while (counts[j] == 0) --j;
      counts[length] -= 2;
      counts[length - 1] += 1;
      counts[j + 1] += 2;
      counts[j] -= 1;
    }
}

bool one_length_holds_all(const huff_table& table, uint32_t symbols) {
  for (uint32_t length = 1; length <= huff_max_code_length; ++length)
    if (table.counts[length] >= symbols) return true;
  return false;
}

}  // namespace

// The run is counted as the skip symbol, then its bit length as a second DC symbol, then that many
// extra bits: a run of 5 counts symbol 3 and 3 bits.
int32_t gather_statistics_zero_matrices(uint32_t run, huff_statistics& statistics) {
  if (run < 1 || run > webcam_max_skip_run) return webcam_bad_run_statistics;
  statistics.dc_freq[dc_symbol_skip_run] += 1;
  uint32_t n = significant_bits(run);
  statistics.dc_freq[n] += 1;
  statistics.extra_bits += n;
  return 0;
}

int32_t gather_dct_coef_statistics(const webcam_block& block, huff_statistics& statistics) {
  return gather_dct_coef_statistics(block, nonzero_zigzag_mask(block), statistics);
}

int32_t gather_dct_coef_statistics(const webcam_block& block, uint64_t nonzero,
                                   huff_statistics& statistics) {
  // The DC value is coded even when it is zero, as symbol 0 without extra bits.
  uint32_t s = significant_bits(magnitude_of(block[0]));
  if (s > huff_largest_value_size) return webcam_dc_value_too_large;
  statistics.dc_freq[s] += 1;
  statistics.extra_bits += s;
  uint32_t last = 0;  // zig-zag position of the last coefficient counted
  // Bit 0 is the DC coefficient, counted above. Clearing the lowest set bit each time visits the
  // others in rising zig-zag order.
  for (uint64_t ac = nonzero & ~uint64_t(1); ac != 0; ac &= ac - 1) {
    uint32_t k = lowest_bit(ac);
    // With last 0 and k 20 there are 19 zeros: one sixteen-zeros symbol, then 3 in the high bits
    // of the next symbol.
    uint32_t zeros = k - last - 1;
    for (; zeros >= 16; zeros -= 16) statistics.ac_freq[ac_symbol_sixteen_zeros] += 1;
    s = significant_bits_of_nonzero(magnitude_of(block[webcam_zigzag[k]]));
    if (s > huff_largest_value_size) return webcam_ac_value_too_large;
    statistics.ac_freq[(zeros << 4) + s] += 1;
    statistics.extra_bits += s;
    last = k;
  }
  // A block whose position 63 is nonzero is complete without an end mark.
  if (last < 63) statistics.ac_freq[ac_symbol_end_of_block] += 1;
  return 0;
}

void make_optimal_huff_table(uint32_t alphabet_size, const uint32_t* frequencies,
                             huff_table& table) {
  table = huff_table{};
  if (alphabet_size > ac_alphabet_size) alphabet_size = ac_alphabet_size;
  uint64_t freq[256];
  // The merging overwrites its frequencies and sums them, so it works on a 64-bit copy.
  for (uint32_t i = 0; i < alphabet_size; ++i) freq[i] = frequencies[i];
  ensure_two_symbols(freq, alphabet_size);
  uint32_t code_size[256];
  huffman_code_sizes(freq, alphabet_size, code_size);

  // A tree of n symbols is at most n - 1 deep.
  uint32_t counts[257] = {};
  uint32_t longest = 0;
  for (uint32_t i = 0; i < alphabet_size; ++i) {
    ++counts[code_size[i]];
    if (code_size[i] > longest) longest = code_size[i];
  }
  // Only the counts are limited. code_size keeps the unlimited lengths, which below serve just to
  // order the symbols.
  limit_code_lengths(counts, longest);
  for (uint32_t length = 1; length <= huff_max_code_length; ++length)
    table.counts[length] = uint8_t(counts[length]);
  uint32_t p = 0;
  // Runs to longest, which may exceed 16, so that symbols whose codes were shortened are listed
  // too.
  for (uint32_t length = 1; length <= longest; ++length)
    for (uint32_t i = 0; i < alphabet_size; ++i)
      if (code_size[i] == length) table.values[p++] = uint8_t(i);
}

void make_dc_huff_table(const uint32_t* frequencies, huff_table& table) {
  make_optimal_huff_table(dc_alphabet_size, frequencies, table);
  if (!one_length_holds_all(table, dc_alphabet_size)) return;
  uint32_t adjusted[dc_alphabet_size];
  for (uint32_t i = 0; i < dc_alphabet_size; ++i) adjusted[i] = frequencies[i];
  // A small push towards symbol 0 may unbalance the tree by itself.
  adjusted[0] += 1;
  make_optimal_huff_table(dc_alphabet_size, adjusted, table);
  for (uint32_t length = 1; length < huff_max_code_length; ++length)
    if (table.counts[length] >= dc_alphabet_size) {
      // Still balanced: the last symbol takes a code one bit longer, which
      // keeps a prefix code (it no longer fills the tree).
      table.counts[length] -= 1;
      // Sixteen codes of 4 bits become fifteen of 4 and one of 5; the total still matches
      // table.values.
      table.counts[length + 1] += 1;
    }
}

int32_t create_huff_encoding_table(const huff_table& table, uint32_t alphabet_size,
                                   huff_code* codes) {
  huff_code ordered[256];
  uint32_t count = 0;
  int32_t rc = make_canonical_codes(table, alphabet_size, 256, ordered, count);
  if (rc < 0) return rc;
  // Symbols the table does not list keep length 0. After an earlier failure the caller's array is
  // left untouched.
  for (uint32_t i = 0; i < alphabet_size && i < 256; ++i) codes[i] = huff_code{};
  for (uint32_t k = 0; k < count; ++k) {
    if (table.values[k] >= alphabet_size) return webcam_encoding_symbol_outside;
    codes[table.values[k]] = ordered[k];
  }
  return 0;
}

uint64_t estimate_plane_bits(const huff_statistics& statistics, const huff_table& dc_table,
                             const huff_table& ac_table, const huff_code* dc_codes,
                             const huff_code* ac_codes) {
  uint64_t dc_values = 0, ac_values = 0;
  for (uint32_t length = 1; length <= huff_max_code_length; ++length) {
    dc_values += dc_table.counts[length];
    ac_values += ac_table.counts[length];
  }
  // The table costs are a fixed part plus 4 bits for each DC symbol listed and 8 for each AC
  // symbol.
  uint64_t bits = statistics.extra_bits + 64 + 4 * dc_values + 128 + 8 * ac_values;
  for (uint32_t i = 0; i < dc_alphabet_size; ++i)
    bits += uint64_t(dc_codes[i].length) * statistics.dc_freq[i];
  for (uint32_t i = 0; i < ac_alphabet_size; ++i)
    bits += uint64_t(ac_codes[i].length) * statistics.ac_freq[i];
  return bits;
}

}  // namespace tavrin
