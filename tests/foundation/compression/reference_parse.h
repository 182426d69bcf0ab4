// A plain, slow restatement of the compressor's parse for the tests: the
// window, hash heads, ring of nodes with their referrers, and the greedy
// search of at most 20 candidates, written the straightforward way. The
// compressor's optimised search must choose exactly these symbols.
#pragma once
#include <cstdint>
#include <vector>

#include "stream_walker.h"

namespace tavrin::test {

// Holds what one turn of the window yields; a literal is stored as length 1, distance 0.
struct reference_block {
  std::vector<walked_symbol> symbols;
};

// Each turn fills the window, parses up to limit and slides everything down by 32768. Empty input
// still gives one block, without symbols.
inline std::vector<reference_block> reference_parse(const std::vector<uint8_t>& input) {
  constexpr int nodes = 32512;
  std::vector<uint8_t> window(65536 + 2, 0);
  std::vector<int16_t> heads(32768, -1), older(nodes, -1);
  std::vector<int16_t*> referrer(nodes, nullptr);
  int next_node = 0;
  size_t taken = 0;
  uint32_t p = 32768, e = 32768;
  bool ended = false;
  std::vector<reference_block> blocks;
  // The value stays below 32768, the size of heads. Hashing the last byte of a full window reads
  // two bytes beyond it, which is why window has two extra.
  auto hash = [&](uint32_t q) { return window[q] ^ (window[q + 1] << 4) ^ (window[q + 2] << 7); };
  for (;;) {
    while (!ended && e < 65536) {
      size_t n = std::min<size_t>({65536 - e, 32768, input.size() - taken});
      std::copy_n(input.begin() + ptrdiff_t(taken), n, window.begin() + e);
      taken += n;
      e += uint32_t(n);
      if (n == 0) ended = true;
    }
    uint32_t limit = std::min<uint32_t>(65280, e);
    reference_block block;
    while (p < limit) {
      uint32_t maxlen = std::min<uint32_t>(e - p, 258), best = 0, best_distance = 0;
      int node = heads[size_t(hash(p))];
      for (int tries = 0; tries < 20 && node != -1; ++tries) {
        // Ring places give the distance: with next_node 5, node 3 lies 2 back and node 32510 lies
        // 7 back. After a slide p is at least 32512, the largest possible distance, so m can't
        // drop below 0.
        uint32_t back = uint32_t(node < next_node ? next_node - node : next_node - node + nodes);
        uint32_t m = p - back, len = 0;
        while (len < maxlen && window[p + len] == window[m + len]) ++len;
        // Chains run from newest to oldest, so the strict comparison lets the nearest of equally
        // long matches win.
        if (len > best) {
          best = len;
          best_distance = back;
          if (best == maxlen) break;
        }
        node = older[size_t(node)];
      }
      uint32_t length = best >= 3 ? best : 1;
      block.symbols.push_back({length, best >= 3 ? best_distance : 0});
      for (uint32_t q = p; q < p + length; ++q) {
        int n = next_node;
        // Node n is reused here, so the link still pointing to it is cut first. If the head itself
        // held n, it must read -1 below, or older[n] would point to n.
        if (referrer[size_t(n)]) *referrer[size_t(n)] = -1;
        int16_t& head = heads[size_t(hash(q))];
        if (head != -1) referrer[size_t(head)] = &older[size_t(n)];
        older[size_t(n)] = head;
        referrer[size_t(n)] = &head;
        head = int16_t(n);
        next_node = n + 1 == nodes ? 0 : n + 1;
      }
      p += length;
    }
    blocks.push_back(block);
    if (limit == e) return blocks;
    std::copy(window.begin() + 32768, window.begin() + 65536, window.begin());
    p -= 32768;
    e -= 32768;
  }
}

}  // namespace tavrin::test
