// A slow, independent reader of raw deflate streams for the tests: it walks
// the blocks and reports their shape (final flag, type, symbols, bytes) so
// that tests can check how the compressor cut and coded its input. Assumes a
// valid stream; a fault throws.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tavrin::test {

struct walked_symbol {
  uint32_t length;    // 1 for a literal
  uint32_t distance;  // 0 for a literal
};

// The stored lengths are set for type 0 only, and such a block has no symbols. The end-of-block
// code isn't recorded in the others.
struct walked_block {
  bool final = false;
  int type = 0;
  uint32_t bytes = 0;  // decoded bytes of the block
  uint32_t stored_len = 0, stored_nlen = 0;
  std::vector<walked_symbol> symbols;
};

class stream_walker {
 public:
  // Keeps a reference, so the vector must outlive the walker.
  explicit stream_walker(const std::vector<uint8_t>& s) : s_(s) {}

  std::vector<walked_block> walk() {
    std::vector<walked_block> blocks;
    for (;;) {
      walked_block b;
      b.final = bit();
      b.type = int(bits(2));
      if (b.type == 0) {
        // Stored lengths start on a byte boundary, so the position is rounded up: bit 3 goes to 8,
        // and bit 8 stays.
        pos_ = (pos_ + 7) & ~size_t(7);
        b.stored_len = bits(16);
        b.stored_nlen = bits(16);
        pos_ += 8 * size_t(b.stored_len);
        b.bytes = b.stored_len;
      } else if (b.type == 1) {
        std::vector<int> lit(288), dist(30, 5);
        for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        symbols(b, lit, dist);
      } else if (b.type == 2) {
        int hlit = int(bits(5)) + 257, hdist = int(bits(5)) + 1, hclen = int(bits(4)) + 4;
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<int> cl(19);
        // Lengths arrive in this fixed order; those not sent stay 0, which means the symbol has no
        // code.
        for (int i = 0; i < hclen; ++i) cl[order[i]] = int(bits(3));
        std::vector<int> lengths;
        // Literal and distance lengths form one sequence, and a repeat may run across the border
        // between them, so they are split only once all are read.
        while (int(lengths.size()) < hlit + hdist) {
          int sym = decode(cl);
          if (sym < 16) lengths.push_back(sym);
          else if (sym == 16) lengths.insert(lengths.end(), 3 + bits(2), lengths.back());
          else if (sym == 17) lengths.insert(lengths.end(), 3 + bits(3), 0);
          else lengths.insert(lengths.end(), 11 + bits(7), 0);
        }
        std::vector<int> lit(lengths.begin(), lengths.begin() + hlit);
        std::vector<int> dist(lengths.begin() + hlit, lengths.end());
        symbols(b, lit, dist);
      } else {
        throw std::runtime_error("block type 3");
      }
      blocks.push_back(b);
      if (b.final) return blocks;
    }
  }

 private:
  uint32_t bit() {
    if (pos_ / 8 >= s_.size()) throw std::runtime_error("past the end");
    uint32_t v = (s_[pos_ / 8] >> (pos_ % 8)) & 1;
    ++pos_;
    return v;
  }
  // The first bit read becomes the lowest: 0 then 1 gives 2.
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  // Canonical code walk, one bit at a time.
  int decode(const std::vector<int>& lengths) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= int(bit());
      int count = 0;
      for (int l : lengths) count += l == len;
      // Here first is the lowest code of this length, and the code belongs to it if it lies less
      // than count above that. With lengths {2, 1, 3, 3}, the bits 1, 0 fail at length 1, then
      // give code 2 with first 2 and count 1, so k is 0 and symbol 0 is returned.
      if (code - count < first) {
        int k = code - first;
        for (size_t s = 0; s < lengths.size(); ++s)
          if (lengths[s] == len && k-- == 0) return int(s);
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw std::runtime_error("bad code");
  }
  // Appends symbols to the block until code 256 ends it.
  void symbols(walked_block& b, const std::vector<int>& lit, const std::vector<int>& dist) {
    static const int lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (;;) {
      int sym = decode(lit);
      if (sym < 256) {
        b.symbols.push_back({1, 0});
        b.bytes += 1;
        continue;
      }
      if (sym == 256) return;
      // The extra bits of the length come before the distance code, so they must be read first.
      // Symbol 265 has base 11 and one extra bit, giving 11 or 12.
      int length = lbase[sym - 257] + int(bits(lext[sym - 257]));
      int d = decode(dist);
      int dext = d < 4 ? 0 : d / 2 - 1;
      // From code 4 on, each pair of codes shares a count of extra bits. Code 7 has two of them
      // and base 8 + 1 + 4 = 13, so it covers 13 to 16.
      int dbase = d < 4 ? d + 1 : (1 << (dext + 1)) + 1 + (d & 1) * (1 << dext);
      uint32_t distance = uint32_t(dbase) + bits(dext);
      b.symbols.push_back({uint32_t(length), distance});
      b.bytes += uint32_t(length);
    }
  }

  const std::vector<uint8_t>& s_;
  size_t pos_ = 0;
};

}  // namespace tavrin::test
