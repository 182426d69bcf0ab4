// foundation/compression/dynamic_block_floor.cpp: the floor under a dynamic
// block's size; see dynamic_block_floor.h.
#include "foundation/compression/dynamic_block_floor.h"

#include <algorithm>

namespace tavrin {

namespace {

// BFINAL, BTYPE, HLIT, HDIST, HCLEN and at least four code-length code lengths.
constexpr uint64_t fixed_header_bits = 3 + 5 + 5 + 4 + 3 * 4;

// Weights below this are counted per value; larger ones, which blocks small
// enough for the floor to matter seldom have, are sorted.
constexpr uint64_t counted_weights = 64;

// Equal weights side by side: `count` nodes of `weight`.
struct weight_run {
  uint64_t weight;
  uint64_t count;
};

// The used symbols of a block, each visited in rising order: from the bit
// sets of a small block's symbols, or else by scanning the frequencies
// (where most symbols are used, a scan costs less than visiting bits).
class used_view {
 public:
  used_view(const deflate_block_frequencies& f, const deflate_used_symbols* used)
      : f_(f), used_(used) {}

  template <class Visit>
  void each_literal(Visit visit) const {
    if (used_) {
      deflate_for_each_used(used_->literal, deflate_used_symbols::literal_words, visit);
      return;
    }
    for (int i = 0; i < deflate_literal_symbols; ++i)
      if (f_.literal[i] > 0) visit(i);
  }

  // The length symbols, 257 on: in the last word, after the end of block.
  template <class Visit>
  void each_length(Visit visit) const {
    if (used_) {
      constexpr int last = deflate_used_symbols::literal_words - 1;
      static_assert(64 * last == deflate_end_of_block);
      deflate_for_each_used(used_->literal + last, 1, [&](int i) {
        if (i > 0) visit(64 * last + i);
      });
      return;
    }
    for (int i = deflate_end_of_block + 1; i < deflate_literal_symbols; ++i)
      if (f_.literal[i] > 0) visit(i);
  }

  template <class Visit>
  void each_distance(Visit visit) const {
    if (used_) {
      deflate_for_each_used(&used_->distance, 1, visit);
      return;
    }
    for (int i = 0; i < deflate_distance_symbols; ++i)
      if (f_.distance[i] > 0) visit(i);
  }

  bool uses_two_literals() const {
    if (used_) return two_set(used_->literal, deflate_used_symbols::literal_words);
    int used = 0;
    for (int i = 0; i < deflate_literal_symbols && used < 2; ++i) used += f_.literal[i] > 0;
    return used >= 2;
  }

  bool uses_distance() const {
    if (used_) return used_->distance != 0;
    for (int i = 0; i < deflate_distance_symbols; ++i)
      if (f_.distance[i] > 0) return true;
    return false;
  }

  const deflate_block_frequencies& frequencies() const { return f_; }

 private:
  // Whether two or more bits are set (without counting them all).
  static bool two_set(const uint64_t* words, int word_count) {
    int set = 0;
    for (int w = 0; w < word_count; ++w)
      if (words[w] != 0) set += (words[w] & (words[w] - 1)) != 0 ? 2 : 1;
    return set >= 2;
  }

  const deflate_block_frequencies& f_;
  const deflate_used_symbols* used_;
};

// The used symbols' weights as runs of rising weight; `each(visit)` visits
// the used symbols in rising order, and `last` is the weight of the highest.
template <class Each>
int weight_runs(const int32_t* frequency, Each each, weight_run* runs, uint64_t& used,
                uint64_t& last) {
  uint32_t counted[counted_weights] = {};
  uint64_t top = 0;  // the largest counted weight
  uint64_t large[deflate_literal_symbols];
  int large_count = 0;
  used = 0;
  each([&](int i) {
    const int32_t f = frequency[i];
    ++used;
    last = uint64_t(f);
    if (uint64_t(f) < counted_weights) {
      ++counted[f];
      top = std::max(top, uint64_t(f));
    } else {
      large[large_count++] = uint64_t(f);
    }
  });
  int n = 0;
  for (uint64_t w = 1; w <= top; ++w)
    if (counted[w] != 0) runs[n++] = {w, counted[w]};
  std::sort(large, large + large_count);
  for (int i = 0; i < large_count; ++i) {
    if (n > 0 && runs[n - 1].weight == large[i])
      ++runs[n - 1].count;
    else
      runs[n++] = {large[i], 1};
  }
  return n;
}

// The merging of optimal_code_bits over runs of equal weights: the two
// queues (the leaves, and the merged nodes, which come out in rising order)
// hold runs, and all the nodes of the smallest weight are paired at once.
class run_queues {
 public:
  run_queues(const weight_run* leaves, int leaf_runs) : leaves_(leaves), leaf_runs_(leaf_runs) {}

  // The smallest weight left and how many nodes have it.
  uint64_t smallest(uint64_t& count) const {
    const bool leaf = leaf_ < leaf_runs_, node = first_merged_ < merged_runs_;
    const uint64_t w = !node ? leaf_weight()
                       : !leaf ? merged_[first_merged_].weight
                               : std::min(leaf_weight(), merged_[first_merged_].weight);
    count = (leaf && leaf_weight() == w ? leaf_left() : 0) +
            (node && merged_[first_merged_].weight == w ? merged_[first_merged_].count : 0);
    return w;
  }

  // Takes `n` nodes of the smallest weight (no more than it has).
  void take(uint64_t n) {
    uint64_t count;
    const uint64_t w = smallest(count);
    if (leaf_ < leaf_runs_ && leaf_weight() == w) {
      const uint64_t k = std::min(n, leaf_left());
      taken_ += k;
      n -= k;
      if (taken_ == leaves_[leaf_].count) {
        ++leaf_;
        taken_ = 0;
      }
    }
    if (n > 0) {
      merged_[first_merged_].count -= n;
      if (merged_[first_merged_].count == 0) ++first_merged_;
    }
  }

  void add_merged(uint64_t weight, uint64_t count) {
    if (merged_runs_ > first_merged_ && merged_[merged_runs_ - 1].weight == weight)
      merged_[merged_runs_ - 1].count += count;
    else
      merged_[merged_runs_++] = {weight, count};
  }

 private:
  uint64_t leaf_weight() const { return leaves_[leaf_].weight; }
  uint64_t leaf_left() const { return leaves_[leaf_].count - taken_; }

  const weight_run* leaves_;
  int leaf_runs_;
  int leaf_ = 0;
  uint64_t taken_ = 0;  // of the current leaf run
  weight_run merged_[deflate_literal_symbols];
  int first_merged_ = 0, merged_runs_ = 0;
};

uint64_t extra_bits(const used_view& used) {
  const deflate_block_frequencies& f = used.frequencies();
  uint64_t bits = 0;
  used.each_length([&](int i) { bits += uint64_t(f.literal[i]) * deflate_length_extra[i - 257]; });
  used.each_distance([&](int i) { bits += uint64_t(f.distance[i]) * deflate_distance_extra[i]; });
  return bits;
}

// A run of `run` zero lengths in the header: the code-length symbols it takes
// (one bit each at least) and their extra bits, as the header writer codes it.
uint64_t zero_run_floor_bits(int run) {
  uint64_t bits = 0;
  while (run >= 11) {
    const int piece = std::min(run, 138);
    bits += 1 + 7;
    run -= piece;
  }
  if (run >= 3) return bits + 1 + 3;
  return bits + uint64_t(run);
}

// The header's code-length symbols for the literal and length lengths: a run
// of used symbols takes its first length and then at least one symbol per
// six repeats; runs of unused ones (the gaps between used symbols) take what
// zero_run_floor_bits says. The list ends with its last used symbol, so no
// run of zeros reaches past it.
uint64_t literal_lengths_floor_bits(const used_view& used) {
  uint64_t bits = 0;
  int next = 0;      // the symbol after the last used one
  int used_run = 0;  // used symbols up to next
  used.each_literal([&](int i) {
    if (i != next) {
      if (used_run > 0) bits += 1 + uint64_t(used_run - 1 + 5) / 6;
      used_run = 0;
      bits += zero_run_floor_bits(i - next);
    }
    ++used_run;
    next = i + 1;
  });
  if (used_run > 0) bits += 1 + uint64_t(used_run - 1 + 5) / 6;
  return bits;
}

// Below this many symbols a Huffman tree is no deeper than 14 (a leaf at
// depth d needs a Fibonacci number of order about d in total weight), so the
// 15-bit limit never reshapes it and the code stays complete.
constexpr uint64_t unlimited_total = 900;

// The header sends code-length code lengths in a fixed order up to the last
// nonzero one; every length value that occurs in the code-length sequence is
// a used code-length symbol, so HCLEN reaches at least its place + 1. The
// smallest count that holds some value in [low, high]:
int hclen_for_some_value(int low, int high) {
  int best = deflate_code_length_symbols;
  for (int place = 0; place < deflate_code_length_symbols; ++place) {
    const int value = deflate_code_length_order[place];
    if (value >= low && value <= high && value <= deflate_max_code_length) {
      best = place + 1;
      break;
    }
  }
  return best;
}

int floor_log2(uint64_t n) {
  int k = 0;
  while ((uint64_t(2) << k) <= n) ++k;
  return k;
}

int ceil_log2(uint64_t n) {
  int k = 0;
  while ((uint64_t(1) << k) < n) ++k;
  return k;
}

// Values that some code length of a code over `used` symbols must take: the
// longest is at least ceil(log2(used)) (Kraft), and when the tree is
// complete, the shortest is at most floor(log2(used)).
int hclen_floor_for_code(int used, uint64_t total) {
  int hclen = hclen_for_some_value(ceil_log2(uint64_t(used)), deflate_max_code_length);
  if (total < unlimited_total) hclen = std::max(hclen, hclen_for_some_value(1, floor_log2(uint64_t(used))));
  return hclen;
}

// One pass over the literal and length frequencies: the used symbols, their
// total, and the code-length symbols that their lengths surely use: those
// of the zero runs (0, 17, 18, as the header writer codes them), and the
// length values, of which a complete code over a count of symbols that is
// not a power of two has at least two.
struct literal_summary {
  int used = 0;
  uint64_t total = 0;
  int known_symbols = 0;
};

literal_summary summarize_literals(const used_view& used) {
  const int32_t* frequency = used.frequencies().literal;
  literal_summary s;
  bool zero = false, repeat_zero = false, long_zero = false;
  int next = 0;  // the symbol after the last used one
  used.each_literal([&](int i) {
    int zero_run = i - next;
    next = i + 1;
    ++s.used;
    s.total += uint64_t(frequency[i]);
    // A zero run ended by a used symbol is coded in the header as it stands;
    // the zeros after the last used symbol are not sent.
    while (zero_run >= 11) {
      long_zero = true;
      zero_run -= std::min(zero_run, 138);
    }
    if (zero_run >= 3)
      repeat_zero = true;
    else if (zero_run > 0)
      zero = true;
  });
  const bool power_of_two = (s.used & (s.used - 1)) == 0;
  const int values = s.total < unlimited_total && !power_of_two ? 2 : 1;
  s.known_symbols = int(zero) + int(repeat_zero) + int(long_zero) + values;
  return s;
}

// The least sum of code lengths of `m` symbols of a prefix code: that of the
// balanced tree.
uint64_t least_length_sum(int m) {
  const int q = floor_log2(uint64_t(m));
  return uint64_t(m) * uint64_t(q) + 2 * (uint64_t(m) - (uint64_t(1) << q));
}

// The least count of code-length code lengths (HCLEN + 4) the header sends.
int code_length_count_floor(const used_view& used, const literal_summary& literals) {
  int hclen = 4;
  int distance_used = 0;
  uint64_t distance_total = 0;
  used.each_distance([&](int i) {
    ++distance_used;
    distance_total += uint64_t(used.frequencies().distance[i]);
  });
  // Fewer than two distance symbols used: the code still has two, both of
  // length 1 (an unused one is given a code), so the value 1 is sent.
  if (distance_used < 2)
    hclen = std::max(hclen, hclen_for_some_value(1, 1));
  else
    hclen = std::max(hclen, hclen_floor_for_code(distance_used, distance_total));
  hclen = std::max(hclen, hclen_floor_for_code(literals.used, literals.total));
  return hclen;
}

// optimal_code_bits of the symbols whose bits are set. Every optimal code
// has this cost, whatever order equal weights are merged in, so pairing all
// the nodes of the smallest weight at once gives the sum of the merged
// weights that merging them one pair at a time gives.
template <class Each>
uint64_t optimal_code_bits_of(const int32_t* frequency, Each each) {
  weight_run leaves[deflate_literal_symbols];
  uint64_t used = 0, last = 0;
  const int leaf_runs = weight_runs(frequency, each, leaves, used, last);
  if (used == 1) return last;
  run_queues queues(leaves, leaf_runs);
  uint64_t bits = 0;
  for (uint64_t left = used; left > 1;) {
    uint64_t count_of_smallest;
    const uint64_t w = queues.smallest(count_of_smallest);
    if (count_of_smallest >= 2) {
      const uint64_t pairs = count_of_smallest / 2;
      queues.take(2 * pairs);
      queues.add_merged(2 * w, pairs);
      bits += pairs * 2 * w;
      left -= pairs;
      continue;
    }
    queues.take(1);
    uint64_t ignored;
    const uint64_t second = queues.smallest(ignored);
    queues.take(1);
    queues.add_merged(w + second, 1);
    bits += w + second;
    --left;
  }
  return bits;
}

}  // namespace

uint64_t optimal_code_bits(const int32_t* frequency, int count) {
  return optimal_code_bits_of(frequency, [&](auto visit) {
    for (int i = 0; i < count; ++i)
      if (frequency[i] > 0) visit(i);
  });
}

uint64_t dynamic_block_floor_bits(const deflate_block_frequencies& f,
                                  const deflate_used_symbols* used_set) {
  const used_view used(f, used_set);
  if (!used.uses_two_literals()) return 0;
  const uint64_t distance_bits =
      used.uses_distance()
          ? optimal_code_bits_of(f.distance, [&](auto visit) { used.each_distance(visit); })
          : 0;
  return fixed_header_bits + literal_lengths_floor_bits(used) +
         optimal_code_bits_of(f.literal, [&](auto visit) { used.each_literal(visit); }) +
         distance_bits + extra_bits(used);
}

uint64_t dynamic_block_floor_more_bits(const deflate_block_frequencies& f,
                                       const deflate_used_symbols* used_set) {
  const used_view used(f, used_set);
  const literal_summary literals = summarize_literals(used);
  if (literals.used < 2) return 0;
  const uint64_t more_code_lengths = 3 * uint64_t(code_length_count_floor(used, literals) - 4);
  // Each code-length symbol is counted by the floor at one bit; the m symbols
  // known to be used take at least least_length_sum(m) bits between them.
  const int known = literals.known_symbols;
  const uint64_t longer_symbols = known >= 2 ? least_length_sum(known) - uint64_t(known) : 0;
  return more_code_lengths + longer_symbols;
}

}  // namespace tavrin
