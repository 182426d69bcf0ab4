// foundation/compression/huffman_code_lengths.cpp: length-limited Huffman
// code lengths and canonical codes for one block of the compressor.
//
// The symbols are heap-sorted by frequency, the tree is built by repeatedly
// merging the two smallest entries (a merged node goes after the entries of
// smaller frequency and before those of equal frequency; two queues give
// that order without a sorted insertion), and an over-deep
// tree is flattened by moving its deepest pairs up and splitting shallower
// codes until the count of codes is right again.
#include "foundation/compression/deflate.h"

namespace tavrin {

namespace {

constexpr int max_symbols = deflate_literal_symbols;

// Heap entries carry their frequency in the upper half and their symbol in
// the lower half, so a comparison reads one word; only the frequencies are
// compared, so equal frequencies end in the same order as with any other
// entry form of this heap sort.
using heap_entry = uint64_t;

inline heap_entry make_entry(int32_t frequency, int symbol) {
  return (heap_entry(uint32_t(frequency)) << 32) | uint32_t(symbol);
}
inline bool lighter(heap_entry a, heap_entry b) { return int32_t(a >> 32) < int32_t(b >> 32); }

void sift_down(heap_entry* heap, int root, int end) {
  for (;;) {
    int child = 2 * root + 1;
    if (child >= end) return;
    if (child + 1 < end && lighter(heap[child], heap[child + 1])) ++child;
    if (!lighter(heap[root], heap[child])) return;
    const heap_entry t = heap[root];
    heap[root] = heap[child];
    heap[child] = t;
    root = child;
  }
}

// `order` ascending by frequency; the order of equal frequencies is the heap sort's.
void heap_sort_by_frequency(int* order, const int32_t* frequency, int count) {
  heap_entry heap[max_symbols];
  for (int i = 0; i < count; ++i) heap[i] = make_entry(frequency[i], i);
  for (int start = count / 2 - 1; start >= 0; --start) sift_down(heap, start, count);
  for (int end = count - 1; end > 0; --end) {
    const heap_entry t = heap[0];
    heap[0] = heap[end];
    heap[end] = t;
    sift_down(heap, 0, end);
  }
  for (int i = 0; i < count; ++i) order[i] = int(uint32_t(heap[i]));
}

}  // namespace

void huffman_code_lengths(int count, const int32_t* frequency, int max_length,
                          uint8_t* length, uint16_t* code) {
  int32_t weight[2 * max_symbols];
  int16_t depth[2 * max_symbols];
  int order[max_symbols];
  int merged[2 * max_symbols];  // merge log: pairs of children, the parent being count + i
  for (int i = 0; i < count; ++i) {
    weight[i] = frequency[i];
    length[i] = 0;
  }
  heap_sort_by_frequency(order, weight, count);

  int first = 0;
  while (first < count && weight[order[first]] == 0) ++first;
  if (count - first < 2) first = count - 2;
  const int* leaves = order + first;
  const int leaf_count = count - first;

  // The two lightest entries are merged until one is left. A merged node
  // goes before every entry of its weight, so of equal weights the newest
  // node comes first, then older nodes, then the leaves. Merged weights never
  // decrease, so the nodes wait in creation order (`waiting`), and those of
  // the lightest weight are moved to `lightest`, the newest on top; a new
  // node of that weight joins them there. Each step is then constant work
  // instead of a walk along a sorted list, with the same merges.
  int waiting[max_symbols], lightest[max_symbols];
  int waiting_head = 0, waiting_tail = 0, lightest_count = 0, next_leaf = 0;
  auto take_lightest = [&]() -> int {
    if (lightest_count == 0 && waiting_head < waiting_tail) {
      const int32_t w = weight[waiting[waiting_head]];
      while (waiting_head < waiting_tail && weight[waiting[waiting_head]] == w)
        lightest[lightest_count++] = waiting[waiting_head++];
    }
    const bool node_first =
        lightest_count > 0 &&
        (next_leaf == leaf_count || weight[lightest[lightest_count - 1]] <= weight[leaves[next_leaf]]);
    return node_first ? lightest[--lightest_count] : leaves[next_leaf++];
  };
  int merges = 0;
  while (merges < leaf_count - 1) {
    const int a = take_lightest();
    const int b = take_lightest();
    const int node = count + merges;
    weight[node] = weight[a] + weight[b];
    merged[2 * merges] = a;
    merged[2 * merges + 1] = b;
    ++merges;
    if (lightest_count > 0 && weight[lightest[lightest_count - 1]] == weight[node])
      lightest[lightest_count++] = node;
    else
      waiting[waiting_tail++] = node;
  }

  depth[count + merges - 1] = 0;
  for (int m = merges - 1; m >= 0; --m) {
    int16_t d = int16_t(depth[count + m] + 1);
    depth[merged[2 * m]] = d;
    depth[merged[2 * m + 1]] = d;
  }
  int deepest = 0;
  for (int i = 0; i < leaf_count; ++i) {
    length[leaves[i]] = uint8_t(depth[leaves[i]]);
    if (depth[leaves[i]] > deepest) deepest = depth[leaves[i]];
  }

  if (deepest > max_length) {
    int level_count[2 * max_symbols] = {};
    for (int i = 0; i < leaf_count; ++i) ++level_count[length[leaves[i]]];
    int overflow = 0;
    for (int level = deepest; level > max_length; --level) {
      level_count[level - 1] += level_count[level] / 2;
      overflow += level_count[level] / 2;
      level_count[level] = 0;
    }
    int j = max_length - 1;
    while (overflow > 0) {
      while (level_count[j] == 0 && j > 1) --j;
      --level_count[j];
      level_count[j + 1] += 2;
      --overflow;
      if (j < max_length - 1) ++j;
    }
    for (int i = 0; i < count; ++i) length[i] = 0;
    int level = max_length;
    for (int i = 0; i < leaf_count; ++i) {
      while (level_count[level] == 0) --level;
      length[leaves[i]] = uint8_t(level);
      --level_count[level];
    }
  }

  int per_length[deflate_max_code_length + 1] = {};
  for (int i = 0; i < leaf_count; ++i) ++per_length[length[leaves[i]]];
  per_length[0] = 0;
  uint32_t next_code[deflate_max_code_length + 2] = {};
  for (int l = 1; l <= deflate_max_code_length; ++l)
    next_code[l] = (next_code[l - 1] + uint32_t(per_length[l - 1])) << 1;
  for (int i = 0; i < count; ++i)
    code[i] = length[i] ? uint16_t(next_code[length[i]]++) : 0;
}

}  // namespace tavrin
