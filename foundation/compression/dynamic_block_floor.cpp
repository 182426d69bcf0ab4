// foundation/compression/dynamic_block_floor.cpp: the floor under a dynamic
// block's size; see dynamic_block_floor.h.
#include "foundation/compression/dynamic_block_floor.h"

#include <algorithm>

namespace tavrin {

namespace {

// BFINAL, BTYPE, HLIT, HDIST, HCLEN and at least four code-length code lengths.
constexpr uint64_t fixed_header_bits = 3 + 5 + 5 + 4 + 3 * 4;

// Sum of f x code length of an optimal prefix code of the used symbols:
// the sum of the weights of the merged nodes. Every optimal code has it,
// whatever order equal weights are merged in. A single used symbol gets a
// one-bit code.
uint64_t optimal_code_bits(const int32_t* frequency, int count) {
  uint64_t weights[deflate_literal_symbols];
  int used = 0;
  for (int i = 0; i < count; ++i)
    if (frequency[i] > 0) weights[used++] = uint64_t(frequency[i]);
  if (used == 1) return weights[0];
  std::sort(weights, weights + used);
  // Two queues: the sorted leaves, and the merged nodes, which come out in
  // rising order.
  uint64_t merged[deflate_literal_symbols];
  int leaf = 0, first_merged = 0, merged_count = 0;
  auto take_smallest = [&] {
    if (first_merged < merged_count && (leaf == used || merged[first_merged] < weights[leaf]))
      return merged[first_merged++];
    return weights[leaf++];
  };
  uint64_t bits = 0;
  for (int merges = 0; merges < used - 1; ++merges) {
    const uint64_t node = take_smallest() + take_smallest();
    merged[merged_count++] = node;
    bits += node;
  }
  return bits;
}

uint64_t extra_bits(const deflate_block_frequencies& f) {
  uint64_t bits = 0;
  for (int i = 0; i < 29; ++i) bits += uint64_t(f.literal[257 + i]) * deflate_length_extra[i];
  for (int i = 0; i < deflate_distance_symbols; ++i)
    bits += uint64_t(f.distance[i]) * deflate_distance_extra[i];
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
// six repeats; runs of unused ones take what zero_run_floor_bits says. The
// list ends with its last used symbol, so no run of zeros reaches past it.
uint64_t literal_lengths_floor_bits(const int32_t* frequency) {
  int end = deflate_literal_symbols;
  while (frequency[end - 1] == 0) --end;
  uint64_t bits = 0;
  int i = 0;
  while (i < end) {
    const bool used = frequency[i] > 0;
    int run = 1;
    while (i + run < end && (frequency[i + run] > 0) == used) ++run;
    bits += used ? 1 + uint64_t(run - 1 + 5) / 6 : zero_run_floor_bits(run);
    i += run;
  }
  return bits;
}

int used_symbols(const int32_t* frequency, int count) {
  int used = 0;
  for (int i = 0; i < count; ++i) used += frequency[i] > 0;
  return used;
}

}  // namespace

uint64_t dynamic_block_floor_bits(const deflate_block_frequencies& f) {
  if (used_symbols(f.literal, deflate_literal_symbols) < 2) return 0;
  const uint64_t distance_bits =
      used_symbols(f.distance, deflate_distance_symbols) > 0 ? optimal_code_bits(f.distance, deflate_distance_symbols)
                                                             : 0;
  return fixed_header_bits + literal_lengths_floor_bits(f.literal) +
         optimal_code_bits(f.literal, deflate_literal_symbols) + distance_bits + extra_bits(f);
}

}  // namespace tavrin
