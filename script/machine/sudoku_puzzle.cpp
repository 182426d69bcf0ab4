/*
 * Solves a sudoku by backtracking over a list of its empty cells, with one bit mask of used digits
 * for each row, column and box. Parsing fills the masks and the list, and the solver reorders the
 * list as it goes, so that position i holds the cell tried at depth i. Making a puzzle runs the
 * same solver twice over: once on a shuffled empty grid to get a full one, then after each removal
 * to test the result. A state must be parsed afresh before each solve, since solving leaves its
 * masks and cells changed.
 */
#include "script/machine/sudoku_puzzle.h"

#include <memory>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

constexpr uint32_t all_digits = 0x3FE;  // bits 1..9

uint32_t used_bits(const sudoku_state& s, const sudoku_cell& c) {
  return s.masks[c.row_mask] | s.masks[c.column_mask] | s.masks[c.box_mask];
}

// With digits 1 to 7 used the masks give 0xFE, which leaves 0x300, so two candidates.
uint32_t candidate_count(const sudoku_state& s, const sudoku_cell& c) {
  return static_cast<uint32_t>(__builtin_popcount(all_digits & ~used_bits(s, c)));
}

// Brings the record with the fewest candidates (the first on ties) from
// position `i` on to position i.
void sudoku_pick_cell(sudoku_state& s, uint32_t i) {
  // The search stops at zero candidates, as no cell can have fewer and this one already proves a
  // dead end.
  uint32_t best = i;
  uint32_t fewest = candidate_count(s, s.cells[i]);
  for (uint32_t k = i + 1; k < s.empty_count && fewest > 0; k++) {
    const uint32_t n = candidate_count(s, s.cells[k]);
    if (n < fewest) {
      fewest = n;
      best = k;
    }
  }
  std::swap(s.cells[i], s.cells[best]);
  s.cells[i].candidates = fewest;
}

// Places a digit or takes it back. This works because a digit is placed only when none of the
// three masks has it, and removed with the same `bit`.
void toggle(sudoku_state& s, const sudoku_cell& c) {
  s.masks[c.row_mask] ^= c.bit;
  s.masks[c.column_mask] ^= c.bit;
  s.masks[c.box_mask] ^= c.bit;
}

void record_solution(sudoku_state& s) {
  uint32_t largest = 1, sum = 0;
  for (uint32_t k = 0; k < s.empty_count; k++) {
    const sudoku_cell& c = s.cells[k];
    s.grid[c.cell] = static_cast<char>('0' + c.digit);
    if (c.candidates > largest) largest = c.candidates;
    sum += c.candidates;
  }
  s.largest_candidates = largest;
  s.average_candidates = s.empty_count ? static_cast<float>(sum) / static_cast<float>(s.empty_count) : 0;
}

}  // namespace

bool sudoku_parse(const std::string& grid, sudoku_state& s) {
  s = sudoku_state{};
  for (uint32_t cell = 0; cell < 81; cell++) {
    const char ch = cell < grid.size() ? grid[cell] : '.';
    s.grid[cell] = ch;
    const uint8_t row = static_cast<uint8_t>(cell / 9), column = static_cast<uint8_t>(cell % 9);
    // Row 4, column 7 gives 18 + 3 + 2 = 23.
    const uint8_t box = static_cast<uint8_t>(18 + row / 3 * 3 + column / 3);
    if (ch >= '1' && ch <= '9') {
      const uint32_t bit = 1u << (ch - '0');
      if ((s.masks[row] | s.masks[9 + column] | s.masks[box]) & bit) return false;
      s.masks[row] |= bit;
      s.masks[9 + column] |= bit;
      s.masks[box] |= bit;
      continue;
    }
    s.cells[s.empty_count++] = sudoku_cell{row, static_cast<uint8_t>(9 + column), box, 0, 1, cell, 0};
  }
  return true;
}

// Changes only the order of the list. The picker takes the first of equal cells, so this order
// decides which grid an empty start leads to.
void sudoku_shuffle(sudoku_state& s, const sudoku_random& random) {
  if (s.empty_count < 2) return;
  for (uint32_t n = 0; n < s.empty_count; n++) std::swap(s.cells[0], s.cells[random(s.empty_count)]);
}

int sudoku_solve(sudoku_state& s) {
  if (s.empty_count == 0) {
    s.largest_candidates = 1;
    return 1;
  }
  int solutions = 0;
  uint32_t i = 0;
  bool forward = true;
  for (;;) {
    // Points at the position, not at a particular cell, so it stays right when the pick swaps
    // another record in.
    sudoku_cell* c = &s.cells[i];
    if (forward) {
      sudoku_pick_cell(s, i);
      c->digit = 0;
      c->bit = 1;
    } else {
      // Back from a deeper cell: the old digit must leave the masks before they are read, and the
      // search goes on with the next higher one.
      toggle(s, *c);
    }
    const uint32_t used = used_bits(s, *c);
    do {
      c->digit++;
      c->bit <<= 1;
    } while (c->digit <= 9 && (used & c->bit));
    if (++s.steps > sudoku_step_limit) return 2;
    if (c->digit > 9) {
      if (i == 0) return solutions;
      i--;
      forward = false;
      continue;
    }
    // The last cell is not put into the masks, and no higher digit is tried: its row already holds
    // eight different digits, so at most one fits.
    if (i + 1 == s.empty_count) {
      if (++solutions == 2) return 2;
      record_solution(s);
      if (i == 0) return solutions;
      i--;
      forward = false;
      continue;
    }
    toggle(s, *c);
    i++;
    forward = true;
  }
}

bool make_sudoku(int32_t clues, const sudoku_random& random, std::string& grid, std::string& solution) {
  auto state = std::make_unique<sudoku_state>();
  grid.assign(81, '.');
  if (!sudoku_parse(grid, *state)) return false;
  sudoku_shuffle(*state, random);
  if (sudoku_solve(*state) == 0) return false;
  grid.assign(state->grid, 81);
  solution = grid;
  std::vector<uint32_t> candidates;
  // Position p is paired with 80 - p, so 0 to 40 cover the grid; 40 is the centre and its own
  // mirror.
  for (uint32_t p = 0; p <= 40; p++) candidates.push_back(p);
  int64_t removed = 0;
  while (81 - int64_t{clues} > removed && !candidates.empty()) {
    const uint32_t k = random(static_cast<uint32_t>(candidates.size()));
    const uint32_t p = candidates[k], q = 80 - p;
    const char kept_p = grid[p], kept_q = grid[q];
    grid[p] = grid[q] = '.';
    const bool single = sudoku_parse(grid, *state) && sudoku_solve(*state) == 1 && state->largest_candidates <= 2;
    if (single) {
      // Pairs can pass the goal by one: for 30 clues, 51 cells must go, and a pair taken at 50
      // leaves 29.
      removed += p == q ? 1 : 2;
    } else {
      grid[p] = kept_p;
      grid[q] = kept_q;
    }
    // The pair is dropped whether it was emptied or restored, so each is tried once and the loop
    // ends even if the goal is not reached.
    candidates[k] = candidates.back();
    candidates.pop_back();
  }
  return true;
}

}  // namespace tavrin
