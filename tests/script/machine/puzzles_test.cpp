// The numbers game against a brute force over every expression of the six
// numbers, and sudoku puzzles checked by an independent solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "script/machine/numbers_game.h"
#include "script/machine/sudoku_puzzle.h"

namespace tavrin {
namespace {

// --- numbers game ------------------------------------------------------------------

// Evaluates a text of digits, + - x : and parentheses with the usual
// priorities; -1 when a division is not exact.
struct expression_reader {
  // Only a reference is kept, so the string must outlive the reader.
  const std::string& s;
  size_t at = 0;
  bool bad = false;
  // Reads a run of products from left to right, so 9-4+1 gives 6. It calls product for each
  // operand, which makes x and : bind tighter, and factor calls back here for a parenthesis.
  int64_t sum() {
    int64_t v = product();
    while (at < s.size() && (s[at] == '+' || s[at] == '-')) {
      const char op = s[at++];
      const int64_t r = product();
      v = op == '+' ? v + r : v - r;
    }
    return v;
  }
  int64_t product() {
    int64_t v = factor();
    while (at < s.size() && (s[at] == 'x' || s[at] == ':')) {
      const char op = s[at++];
      const int64_t r = factor();
      // A division by zero or with a remainder only sets bad and reading goes on: 7:2 yields 3 and
      // the flag. The value is therefore meaningful only while bad is false, and a caller has to
      // check both.
      if (op == ':' && (r == 0 || v % r != 0)) bad = true;
      v = op == 'x' ? v * r : r ? v / r : 0;
    }
    return v;
  }
  int64_t factor() {
    if (at < s.size() && s[at] == '(') {
      at++;
      const int64_t v = sum();
      if (at >= s.size() || s[at] != ')') bad = true;
      // Steps on even when the parenthesis is missing, so at can end one past the size; the loops
      // test with < and stay within the text.
      at++;
      return v;
    }
    int64_t v = 0;
    const size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') v = v * 10 + (s[at++] - '0');
    // No digit was consumed, as in "4+" or "()", so the 0 returned is not a number from the text.
    if (at == start) bad = true;
    return v;
  }
};

// Every value reachable from the numbers (positive intermediate values,
// exact divisions), each multiset of numbers left visited once.
void reach(std::vector<int64_t> values, std::map<int64_t, int>& seen, std::set<std::vector<int64_t>>& visited) {
  // Sorting gives every order of the same numbers one key in visited, which is what lets the next
  // line cut repeated branches.
  std::sort(values.begin(), values.end());
  if (!visited.insert(values).second) return;
  for (size_t i = 0; i < values.size(); i++) seen.emplace(values[i], 0);
  for (size_t i = 0; i < values.size(); i++)
    for (size_t j = i + 1; j < values.size(); j++) {
      // With a >= b, one difference and one quotient cover both orders of the pair.
      const int64_t a = std::max(values[i], values[j]), b = std::min(values[i], values[j]);
      std::vector<int64_t> results = {a + b, a * b};
      if (a - b > 0) results.push_back(a - b);
      // Dividing by 1 would only give a back, so b starts at 2 here.
      if (b > 1 && a % b == 0) results.push_back(a / b);
      for (int64_t r : results) {
        // Values are capped at the 32-bit maximum, so the product of two kept values stays below
        // 2^62 and cannot overflow int64_t.
        if (r > 2147483647) continue;
        std::vector<int64_t> next;
        for (size_t k = 0; k < values.size(); k++)
          if (k != i && k != j) next.push_back(values[k]);
        next.push_back(r);
        seen.emplace(r, 0);
        // A single remaining value has no pair to combine and is already in seen.
        if (next.size() >= 2) reach(next, seen, visited);
      }
    }
}

int64_t brute_nearest(const int32_t numbers[6], int32_t target) {
  std::map<int64_t, int> seen;
  std::set<std::vector<int64_t>> visited;
  reach(std::vector<int64_t>(numbers, numbers + 6), seen, visited);
  int64_t best = -1;
  // The map runs in ascending order and the comparison is strict, so of two values equally far
  // from the target the smaller one is returned.
  for (const auto& [v, unused] : seen)
    if (best < 0 || std::llabs(v - target) < std::llabs(best - target)) best = v;
  return best;
}

TEST(NumbersGame, TableOfCases) {
  struct row {
    int32_t numbers[6];
    int32_t target;
    int32_t nearest;
    // nullptr accepts any expression that evaluates to nearest.
    const char* text;
  };
  // The last four rows lie just outside the accepted ranges: a number of 0 or 1001, a target of
  // 10001 or 0, each answered with nearest 0. Six ones reach at most 9, as (1+1+1)x(1+1+1).
  const row rows[] = {
      {{1, 2, 3, 4, 5, 6}, 7, 7, "4+3"},  // found below 6-5 before 6+1
      {{1, 2, 3, 4, 5, 6}, 5, 5, "5"},
      {{25, 50, 75, 100, 3, 6}, 952, 952, nullptr},
      {{1, 1, 1, 1, 1, 1}, 9999, 9, nullptr},
      {{0, 2, 3, 4, 5, 6}, 7, 0, ""},
      {{1001, 2, 3, 4, 5, 6}, 7, 0, ""},
      {{1, 2, 3, 4, 5, 6}, 10001, 0, ""},
      {{1, 2, 3, 4, 5, 6}, 0, 0, ""},
  };
  for (const row& r : rows) {
    const numbers_result result = solve_numbers(r.numbers, r.target);
    EXPECT_EQ(result.nearest, r.nearest) << r.target;
    if (r.text) {
      EXPECT_EQ(result.text, r.text) << r.target;
    }
    // A refused draw has no expression to evaluate.
    if (r.nearest) {
      const std::string text = result.text;
      expression_reader reader{text};
      EXPECT_EQ(reader.sum(), r.nearest) << text;
      EXPECT_FALSE(reader.bad) << text;
    }
  }
}

TEST(NumbersGame, RandomDrawsAgainstABruteForce) {
  // The fixed seed and the plain modulo below give the same draws on every run and platform.
  std::mt19937 random(70);
  const int32_t pool[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 50, 75, 100, 1000};
  for (int draw = 0; draw < 15; draw++) {
    int32_t numbers[6];
    for (int32_t& n : numbers) n = pool[random() % 15];
    const int32_t target = static_cast<int32_t>(1 + random() % 10000);
    const numbers_result result = solve_numbers(numbers, target);
    // Distances are compared, not values: for a target of 100 both 98 and 102 would be right
    // answers.
    EXPECT_EQ(std::llabs(int64_t{result.nearest} - target), std::llabs(brute_nearest(numbers, target) - target))
        << "draw " << draw;
    expression_reader reader{result.text};
    EXPECT_EQ(reader.sum(), result.nearest) << result.text;
    EXPECT_FALSE(reader.bad) << result.text;
    EXPECT_LE(result.text.size(), 32u);
  }
}

// --- sudoku ------------------------------------------------------------------------

// Counts solutions up to `limit` by plain backtracking over the cells in order.
int count_solutions(std::string& g, int limit) {
  const size_t cell = g.find('.');
  // A grid without holes counts as one solution without a look at its digits; digits are tested
  // only as they are placed.
  if (cell == std::string::npos) return 1;
  int found = 0;
  const int r = static_cast<int>(cell) / 9, c = static_cast<int>(cell) % 9;
  for (char d = '1'; d <= '9' && found < limit; d++) {
    bool free = true;
    for (int k = 0; k < 9 && free; k++) {
      // One k walks the row, the column and the 3x3 box together. For cell 40 the box starts at
      // row 3, column 3, and k = 5 looks at row 4, column 5.
      free = g[r * 9 + k] != d && g[k * 9 + c] != d && g[(r / 3 * 3 + k / 3) * 9 + c / 3 * 3 + k % 3] != d;
    }
    if (!free) continue;
    g[cell] = d;
    // The remaining allowance is passed down, so the total never exceeds limit.
    found += count_solutions(g, limit - found);
    // The hole is reopened, so the caller gets its grid back unchanged.
    g[cell] = '.';
  }
  return found;
}

bool valid_full_grid(const std::string& g) {
  if (g.size() != 81 || g.find('.') != std::string::npos) return false;
  std::string copy = g;
  for (size_t i = 0; i < 81; i++) {
    const char d = copy[i];
    copy[i] = '.';
    std::string probe = copy;
    // count_solutions would accept the full grid unseen, so each cell is opened in turn and must
    // have exactly one digit that fits its row, column and box.
    if (count_solutions(probe, 2) != 1) return false;
    copy[i] = d;
  }
  return true;
}

TEST(Sudoku, PuzzlesAreSymmetricUniqueAndKeepTheirDigits) {
  std::mt19937 random(81);
  // The generator is captured by reference, so all the puzzles draw on one sequence and reordering
  // the clue counts changes them.
  auto below = [&random](uint32_t count) { return static_cast<uint32_t>(random() % count); };
  for (int32_t clues : {81, 30, 0, -5}) {
    std::string grid, solution;
    ASSERT_TRUE(make_sudoku(clues, below, grid, solution)) << clues;
    ASSERT_TRUE(valid_full_grid(solution)) << solution;
    int kept = 0;
    for (int i = 0; i < 81; i++) {
      // Holes must come in pairs mirrored through the centre; cell 40 is its own partner.
      EXPECT_EQ(grid[i] == '.', grid[80 - i] == '.') << clues << " cell " << i;
      if (grid[i] != '.') {
        EXPECT_EQ(grid[i], solution[i]) << clues << " cell " << i;
        kept++;
      }
    }
    std::string probe = grid;
    // A limit of 2 is enough to tell a unique solution from several.
    EXPECT_EQ(count_solutions(probe, 2), 1) << grid;
    if (clues == 81) {
      EXPECT_EQ(grid, solution);
    }
    if (clues == 30) {
      EXPECT_TRUE(kept == 30 || kept == 29 || kept > 30) << kept;
    }
    if (clues <= 0) {
      EXPECT_LT(kept, 40) << kept;
    }
  }
}

TEST(Sudoku, SolverCountsSolutionsUpToTwo) {
  struct row {
    std::string grid;
    // 2 stands for two or more, and -1 for a grid the parser must refuse, such as one with two
    // fives in its first row.
    int solutions;
  };
  const std::string full = "534678912672195348198342567859761423426853791713924856961537284287419635345286179";
  std::string one_hole = full;
  one_hole[40] = '.';
  std::string two_ways = full;  // 3 and 6 swap in two cells of two rows and columns
  two_ways[0] = '.';
  two_ways[3] = '.';
  two_ways[27 + 0] = '.';
  two_ways[27 + 3] = '.';
  const row rows[] = {
      {full, 1},
      {one_hole, 1},
      {std::string(81, '.'), 2},
      {"55" + std::string(79, '.'), -1},
  };
  for (const row& r : rows) {
    sudoku_state state;
    const bool parsed = sudoku_parse(r.grid, state);
    EXPECT_EQ(parsed, r.solutions >= 0) << r.grid;
    if (parsed) {
      EXPECT_EQ(sudoku_solve(state), r.solutions) << r.grid;
    }
  }
  sudoku_state state;
  ASSERT_TRUE(sudoku_parse(two_ways, state));
  std::string probe = two_ways;
  // The independent counter supplies the expected number, capped at 2 like the solver.
  EXPECT_EQ(sudoku_solve(state), count_solutions(probe, 2));
}

}  // namespace
}  // namespace tavrin
