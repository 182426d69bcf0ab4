// The block coder's passes over a small block visit only the symbols it
// uses: the set read from its symbols must be exactly the symbols of
// frequency above 0, end of block included, and the dynamic floor over that
// set must be the floor a scan of every frequency gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/compression/deflate_block.h"
#include "foundation/compression/dynamic_block_floor.h"

namespace tavrin::test {
namespace {

// Checks the symbol set read from a list against one found by counting. cases() builds named
// symbol lists, frequencies_of counts each of them, and the test scans the counts in index order
// for the expected indices. literal_set and distance_set turn the set under test into the same
// kind of vector, so plain equality compares them. The floor functions then run on the same
// frequencies with the set and with a null pointer, and both results must match.
struct symbol_list {
  std::string name;
  std::vector<deflate_symbol> symbols;
};

// The frequencies as the compressor's main loop counts them, with the end
// of block the coder adds.
deflate_block_frequencies frequencies_of(const std::vector<deflate_symbol>& symbols) {
  deflate_block_frequencies f{};
  for (deflate_symbol s : symbols) {
    if (!(s & deflate_match_flag)) {
      ++f.literal[s];
      continue;
    }
    // The low byte selects the length code, counted from symbol 257 up, and the bits from 9 up
    // give the distance code, so a match adds one to both tables.
    ++f.literal[257 + deflate_codes.length_code[s & 0xFF]];
    ++f.distance[deflate_distance_code(s >> 9)];
  }
  f.literal[deflate_end_of_block] = 1;
  return f;
}

// Vector equality in the test is ordered, so the visit must go in ascending order and reach each
// symbol once; a repeat fails just as a gap does.
std::vector<int> literal_set(const deflate_used_symbols& used) {
  std::vector<int> out;
  deflate_for_each_used(used.literal, deflate_used_symbols::literal_words,
                        [&](int i) { out.push_back(i); });
  return out;
}

std::vector<int> distance_set(const deflate_used_symbols& used) {
  std::vector<int> out;
  deflate_for_each_used(&used.distance, 1, [&](int i) { out.push_back(i); });
  return out;
}

std::vector<symbol_list> cases() {
  std::vector<symbol_list> out = {
      {"nothing but the end of block", {}},
      {"literals at word edges", {0, 63, 64, 127, 128, 191, 192, 255}},
      {"one literal repeated", {'a', 'a', 'a', 'a'}},
      {"shortest match, nearest", {'x', 'y', 'z', deflate_match_symbol(1, 3)}},
      {"longest match, farthest", {deflate_match_symbol(32768, 258)}},
      {"lengths either side of a code edge",
       {deflate_match_symbol(5, 10), deflate_match_symbol(5, 11), deflate_match_symbol(4, 257)}},
      {"distances either side of the table's halves",
       {deflate_match_symbol(256, 3), deflate_match_symbol(257, 3), deflate_match_symbol(24577, 4),
        deflate_match_symbol(32512, 5), deflate_match_symbol(2, 6)}},
  };
  symbol_list heavy{"weights past the counted ones", {}};
  for (int i = 0; i < 100; ++i) heavy.symbols.push_back('a');
  for (int i = 0; i < 70; ++i) heavy.symbols.push_back('b');
  // Lengths 3 and 20, and distances 3 and 9, have different DEFLATE symbols, so the counts 64 and
  // 63 stay in separate entries of both tables.
  for (int i = 0; i < 64; ++i) heavy.symbols.push_back(deflate_match_symbol(3, 3));
  for (int i = 0; i < 63; ++i) heavy.symbols.push_back(deflate_match_symbol(9, 20));
  out.push_back(heavy);
  // The fixed seed makes a failing "random list" number name the same list on the next run.
  std::mt19937 random(7);
  for (int n = 0; n < 300; ++n) {
    symbol_list c{"random list " + std::to_string(n), {}};
    const int count = 1 + int(random() % 200);
    for (int i = 0; i < count; ++i) {
      if (random() % 4 != 0) {
        c.symbols.push_back(deflate_literal_symbol(uint8_t(random())));
      } else {
        const uint32_t length = 3 + random() % 256;
        const uint32_t distance = 1 + random() % 32768;
        // These lists are counted and not expanded, so a distance may reach back past the start of
        // the data.
        c.symbols.push_back(deflate_match_symbol(distance, length));
      }
    }
    out.push_back(c);
  }
  return out;
}

TEST(DeflateUsedSymbols, SymbolsGiveTheUsedSetAndItsFloor) {
  for (const symbol_list& c : cases()) {
    SCOPED_TRACE(c.name);
    const deflate_block_frequencies f = frequencies_of(c.symbols);
    std::vector<int> literals, distances;
    for (int i = 0; i < deflate_literal_symbols; ++i)
      if (f.literal[i] > 0) literals.push_back(i);
    for (int i = 0; i < deflate_distance_symbols; ++i)
      if (f.distance[i] > 0) distances.push_back(i);

    const deflate_used_symbols listed =
        deflate_list_used_symbols(c.symbols.data(), int(c.symbols.size()));
    EXPECT_EQ(literal_set(listed), literals);
    EXPECT_EQ(distance_set(listed), distances);

    EXPECT_EQ(dynamic_block_floor_bits(f, &listed), dynamic_block_floor_bits(f, nullptr));
    EXPECT_EQ(dynamic_block_floor_more_bits(f, &listed), dynamic_block_floor_more_bits(f, nullptr));
  }
}

}  // namespace
}  // namespace tavrin::test
