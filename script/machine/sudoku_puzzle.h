// script/machine/sudoku_puzzle.h: the sudoku solver and the making of a
// puzzle: a random full grid, then cell pairs mirrored through the centre
// emptied at random as long as the grid keeps a single solution that never
// faces more than two candidates on its way.
//
// Grids are 81 characters row by row; '1'..'9' are digits, anything else
// an empty cell.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

constexpr uint32_t sudoku_step_limit = 1000000;

// A random number in [0, count) (count > 0).
using sudoku_random = std::function<uint32_t(uint32_t count)>;

struct sudoku_cell {
  uint8_t row_mask = 0, column_mask = 0, box_mask = 0;  // indices of the masks
  uint32_t digit = 0;
  uint32_t bit = 0;
  uint32_t cell = 0;
  uint32_t candidates = 0;
};

struct sudoku_state {
  uint32_t masks[27] = {};  // rows 0..8, columns 9..17, boxes 18..26
  sudoku_cell cells[81];
  uint32_t empty_count = 0;
  uint32_t steps = 0;
  uint32_t largest_candidates = 0;  // on the path of the first solution
  float average_candidates = 0;
  char grid[81] = {};  // the first solution
};

// False when a digit repeats in its row, column or box.
bool sudoku_parse(const std::string& grid, sudoku_state& state);
void sudoku_shuffle(sudoku_state& state, const sudoku_random& random);
// The number of solutions counted up to two (2 also after the step limit).
int sudoku_solve(sudoku_state& state);

// Makes a puzzle with about `clues` digits. False when no full grid could
// be made.
bool make_sudoku(int32_t clues, const sudoku_random& random, std::string& grid, std::string& solution);

}  // namespace tavrin
